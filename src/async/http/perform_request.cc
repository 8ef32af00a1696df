#include "async/http/perform_request.h"

#include <exception>

#include "async/http/url.h"

namespace async::http {

namespace {

// Connects and exchanges request and response heads; the client is closed when that fails.
Async<StreamResponse> exchange_heads(std::string url, RequestMethod method, HeaderMap headers,
                                     io::Data body, std::optional<int> port) {
  ResolvedUrl target = resolve_url(url, port);
  ClientPtr client = co_await Client::connect(target.host, headers, target.protocol, target.port);
  std::exception_ptr failure;
  try {
    co_await client->request(method, target.path);
    co_await client->write(std::move(body));
    Response head = co_await client->end_request();
    co_return StreamResponse{std::move(head), client};
  } catch (...) {
    failure = std::current_exception();
  }
  client->close();
  std::rethrow_exception(failure);
}

}  // namespace

Async<WholeResponse> perform_request(std::string url, RequestMethod method, HeaderMap headers,
                                     io::Data body, std::optional<int> port) {
  StreamResponse started =
      co_await exchange_heads(std::move(url), method, std::move(headers), std::move(body), port);
  std::exception_ptr failure;
  try {
    io::Data whole = co_await started.client->read_all();
    started.client->close();
    co_return WholeResponse{std::move(started.head), std::move(whole)};
  } catch (...) {
    failure = std::current_exception();
  }
  started.client->close();
  std::rethrow_exception(failure);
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
