// One-call HTTP exchanges over a fresh connection: `perform_request` (and `post`) send a whole
// request and read the whole answer; `get_stream` sends a GET and hands back the open
// connection with the answer's body unread, for bodies that go on (event streams).
//
// Each call connects anew (plain or TLS as the URL says) and sends `headers`, to which
// `Client::connect` adds (or in which it replaces) the "Host" entry, as the client's extra
// headers, then the request head with chunked framing and `body` as one chunk (none when it is
// empty). A status outside 2xx is no error: it comes back like any other. The connection is
// closed on every way out, except that `get_stream` hands a connection whose head was read to
// the caller, who closes it.
// Raises `URIParseError` before connecting, then the errors of `Client` unchanged.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "async/http/client.h"
#include "async/http/header_map.h"
#include "async/http/message.h"
#include "async/io/data.h"

namespace async::http {

struct WholeResponse {
  Response head;
  io::Data body;
};

struct StreamResponse {
  Response head;
  // Open, positioned at the start of the body; the caller's to read and close.
  ClientPtr client;
};

Async<WholeResponse> perform_request(std::string url, RequestMethod method, HeaderMap headers,
                                     io::Data body, std::optional<int> port = std::nullopt);

// `perform_request` with the method Post.
Async<WholeResponse> post(std::string url, io::Data body, HeaderMap headers,
                          std::optional<int> port = std::nullopt);

Async<StreamResponse> get_stream(std::string url, HeaderMap headers, std::optional<int> port,
                                 io::Data body);

}  // namespace async::http
