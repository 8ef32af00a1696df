/*
 * Runs one HTTP exchange per call on a new connection. `exchange_heads` does the shared part, from
 * resolving the URL to reading the response head, and returns the client with the body unread.
 * `perform_request` then reads the body and closes, while `get_stream` passes the open client on
 * to its caller.
 */
#include "async/http/perform_request.h"

#include <utility>

#include "async/http/url.h"

namespace async::http {

namespace {

// Connects and exchanges request and response heads. On every way out but the return the client
// goes, and a dropped client closes its connection.
Async<StreamResponse> exchange_heads(std::string url, RequestMethod method, HeaderMap headers,
                                     io::Data body, std::optional<int> port) {
  // Comes first so that a bad URL raises before a connection is opened.
  ResolvedUrl target = resolve_url(url, port);
  ClientPtr client = co_await Client::connect(target.host, headers, target.protocol, target.port);
  co_await client->request(method, target.path);
  co_await client->write(std::move(body));
  Response head = co_await client->end_request();
  co_return StreamResponse{std::move(head), std::move(client)};
}

}  // namespace

Async<WholeResponse> perform_request(std::string url, RequestMethod method, HeaderMap headers,
                                     io::Data body, std::optional<int> port) {
  StreamResponse started =
      co_await exchange_heads(std::move(url), method, std::move(headers), std::move(body), port);
  // The body is still on the connection, so it must be read to its end before the close.
  io::Data whole = co_await started.client->read_all();
  started.client->close();
  co_return WholeResponse{std::move(started.head), std::move(whole)};
}

Async<WholeResponse> post(std::string url, io::Data body, HeaderMap headers,
                          std::optional<int> port) {
  return perform_request(std::move(url), RequestMethod::Post, std::move(headers), std::move(body),
                         port);
}

Async<StreamResponse> get_stream(std::string url, HeaderMap headers, std::optional<int> port,
                                 io::Data body) {
  return exchange_heads(std::move(url), RequestMethod::Get, std::move(headers), std::move(body),
                        port);
}

}  // namespace async::http
