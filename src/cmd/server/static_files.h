// The index page and the other static files of the static root.
//
// A GET target other than the API routes names a file below the static root: the target
// without its first "/" is split at "/", empty and "." components are dropped and ".." removes
// the component before it. A target that climbs above the root, or that names a hidden
// component (one beginning with ".", such as ".git", ".vornagent" or ".env"), is the unknown
// endpoint; so is a path that is no regular file, and one whose real path (links resolved)
// lies outside the root's real path. The target is taken as received, without percent-decoding.
//
// A file (the index page too) is sent as its bytes, with the type its extension chooses
// (case-sensitive; anything else is "application/octet-stream"),
// "X-Content-Type-Options: nosniff", so a browser never guesses another type, and
// "Cross-Origin-Resource-Policy: same-origin", so no other site's page can load it. A file that is
// gone when it is opened is answered 404 with the body
// "<h1>404 Not Found</h1>" (as every `HttpError`, with "Content-Type: application/json").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "async/async.h"
#include "async/http/server_connection.h"
#include "async/io/bytes.h"

namespace tavik::cmd::server {

// The target's path below the root, its components joined with "/" ("" for the root itself),
// or nothing when the target leaves the root or names a hidden component.
std::optional<std::string> contained_target(std::string_view target);

// The content type of a file by the extension of its path.
std::string_view content_type(std::string_view path);

// The whole file; a file that does not exist raises the 404 `HttpError` above, any other
// failure its own error.
async::Async<async::io::Bytes> html_read_file(std::string path);

// Answers GET "/": the root's "index.html" as "text/html".
async::Async<void> serve_index(async::http::ServerConnection& connection,
                               const std::string& static_root);

// Answers GET of a static file, or raises the unknown endpoint for `target`.
async::Async<void> serve_static(async::http::ServerConnection& connection,
                                const std::string& static_root, const std::string& target);

}  // namespace tavik::cmd::server
