/*
 * Maps a GET target to a file under the static root and sends it, or raises the error that answers
 * instead. A target is checked twice: `contained_target` works on the text alone, then
 * `resolve_within` compares real paths, which catches links leading out of the root. The index
 * page has a fixed name, so it needs only the second check. Both routes end in `send_file`, which
 * gets the resolved path.
 */
#include "cmd/server/static_files.h"

#include <cerrno>
#include <vector>

#include "async/fs/file.h"
#include "async/os_error/os_error.h"
#include "cmd/server/http_error.h"
#include "cmd/server/progress.h"
#include "cmd/server/routes.h"
#include "internal/exposure/exposure.h"
#include "internal/fsx/fsx.h"
#include "internal/path/path.h"

namespace tavik::cmd::server {

namespace fsx = internal::fsx;
namespace path = internal::path;

namespace {

async::http::HeaderMap file_headers(std::string_view type) {
  async::http::HeaderMap headers{{"Content-Type", std::string(type)}};
  for (const auto& [name, value] : internal::exposure::kFileHeaders) {
    headers.set(std::string(name), std::string(value));
  }
  return headers;
}

// The real path of `file` when it lies within the real path of `root`; nothing when either
// cannot be resolved (gone, a dangling link) or the file lies outside.
async::Async<std::optional<std::string>> resolve_within(std::string root, std::string file) {
  std::optional<std::string> real_root;
  std::optional<std::string> real_file;
  // A failure of either call leaves at least one optional empty, which the test below treats like
  // a file outside the root.
  try {
    real_root = co_await fsx::resolve(root);
    real_file = co_await fsx::resolve(file);
  } catch (const async::OSError&) {
  }
  // Both sides are resolved, so a root that is itself reached through a link still contains its
  // files.
  if (!real_root || !real_file || !internal::exposure::lies_within(*real_file, *real_root))
    co_return std::nullopt;
  co_return real_file;
}

async::Async<void> send_file(async::http::ServerConnection& connection, std::string file,
                             async::http::HeaderMap headers) {
  // The whole file is read before the status goes out, so a failed read can still become an error
  // response; after the 200 it could not.
  async::io::Bytes bytes = co_await html_read_file(std::move(file));
  co_await connection.send_response(200, "OK", headers);
  co_await connection.write(bytes);
  co_await connection.end_response();
}

}  // namespace

std::optional<std::string> contained_target(std::string_view target) {
  std::vector<std::string_view> parts;
  // The first character is dropped unseen, as the "/" of the target; an empty target stays empty.
  std::string_view rest = target.substr(target.empty() ? 0 : 1);
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part == "..") {
      // "/a/./b//../c" gives "a/c", while "/a/../../b" stops here at the second "..", with nothing
      // left to remove.
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (std::string_view part : parts) {
    if (!out.empty()) out.push_back('/');
    out += part;
  }
  // Checked on the reduced path, so "/.git/../a" passes as "a".
  if (internal::exposure::names_hidden(out)) return std::nullopt;
  return out;
}

std::string_view content_type(std::string_view file) {
  const std::string_view ext = path::ext(path::basename(file));
  if (ext == ".html") return "text/html";
  if (ext == ".css") return "text/css";
  if (ext == ".js") return "application/javascript";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  return "application/octet-stream";
}

async::Async<async::io::Bytes> html_read_file(std::string file) {
  try {
    co_return (co_await async::fs::read_file(file)).to_bytes();
  } catch (const async::OSError& e) {
    // Other failures, such as denied permission, keep their own error instead of being reported as
    // a missing page.
    if (e.errnum() != ENOENT) throw;
  }
  throw text_error(404, "NotFound", "<h1>404 Not Found</h1>");
}

async::Async<void> serve_index(async::http::ServerConnection& connection,
                               const std::string& static_root) {
  const std::string file = path::join(static_root, "index.html");
  std::optional<std::string> real = co_await resolve_within(static_root, file);
  if (!real) {
    // Gone is the page's own 404; a page that leads out of the root is no page of ours.
    if (!co_await fsx::exists(file)) throw text_error(404, "NotFound", "<h1>404 Not Found</h1>");
    throw unknown_endpoint("/");
  }
  co_await send_file(connection, *real, file_headers("text/html"));
}

async::Async<void> serve_static(async::http::ServerConnection& connection,
                                const std::string& static_root, const std::string& target) {
  std::optional<std::string> relative = contained_target(target);
  if (!relative) throw unknown_endpoint(target);
  const std::string file = static_root + "/" + *relative;
  bool is_file = false;
  try {
    is_file = co_await fsx::exists_as_file(file);
  } catch (const async::OSError&) {
  }
  // A directory, a missing file and a failed lookup all get the same answer.
  if (!is_file) throw unknown_endpoint(target);
  std::optional<std::string> real = co_await resolve_within(static_root, file);
  if (!real) throw unknown_endpoint(target);
  print_line("[DEBUG] Serving static file: " + file);
  // The path that was checked is the one opened, but the type follows the requested name: a link
  // "a.css" to "b.txt" is sent as "text/css".
  co_await send_file(connection, *real, file_headers(content_type(file)));
}

}  // namespace tavik::cmd::server
