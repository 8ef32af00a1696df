// `Client`: one outgoing HTTP/1.1 connection, plain or over TLS.
//
// `connect` resolves and connects to the host (attempts staggered over its addresses), wraps
// the connection in TLS for `Https` (peer verification, the host as the name the certificate
// must match and as SNI), and sets the caller's "Host" entry to the host (with ":port" when
// the port is not the protocol's default, and an IPv6 literal in brackets); those headers are
// rendered once and lead every request head. A `Client` is a `Writer` for the request body
// (one chunk per write) and a `Reader` for the response body. Requests follow one another on
// the connection: `end_request` first discards what the previous response left unread. A
// response without framing headers is read until the peer closes; one to HEAD, or with status
// 1xx, 204 or 304, has no body. No Connection header is added and nothing is retried; after an
// error the caller closes it. A `Client` dropped without `close` closes itself.
//
//   HeaderMap headers{{"Connection", "close"}};
//   ClientPtr c = co_await Client::connect("api.example.com", headers);
//   Response r = co_await c->post("/v1/chat/completions", Data(body));
//   Data reply = co_await c->read_all();
//   c->close();
//
// Errors pass through unchanged: `ResolveHostnameError`, `OSError`, `OpenSSLError`,
// `ConnectionClosed`, `HttpProtocolError`, `ReaderClosed`, `core::StrConvError`, `Malformed`,
// `Cancelled`. A body write outside a request aborts (a broken contract of the caller).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "async/http/header_map.h"
#include "async/http/message.h"
#include "async/http/reader.h"
#include "async/http/sender.h"
#include "async/io/data.h"
#include "async/socket/tcp.h"
#include "async/tls/tls.h"

namespace async::http {

enum class Protocol { Http, Https };

// 80 for `Http`, 443 for `Https`.
int default_port(Protocol protocol);

// The "Host" value for a connection to `host`: the host, bracketed when it is an IPv6
// literal, then ":port" unless the port is the protocol's default.
std::string host_header(std::string_view host, Protocol protocol, std::optional<int> port);

class Client;
using ClientPtr = std::shared_ptr<Client>;

class Client : public io::Reader, public io::Writer {
 public:
  // `headers` is the caller's map and gains (or updates in place) its "Host" entry.
  static Async<ClientPtr> connect(std::string host, HeaderMap& headers,
                                  Protocol protocol = Protocol::Https,
                                  std::optional<int> port = std::nullopt);
  static Async<ClientPtr> connect(std::string host, Protocol protocol = Protocol::Https,
                                  std::optional<int> port = std::nullopt);

  Client(socket::TcpPtr tcp, tls::TlsPtr tls, const HeaderMap& headers);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The request head; it waits in the buffer until `end_request` or a full buffer.
  // Taken by value: the returned `Async` may run after the caller's temporary map is gone.
  Async<void> request(RequestMethod method, std::string path, HeaderMap headers = {});
  // Ends the request body, skips the rest of the previous response body, reads the response.
  Async<Response> end_request();
  Async<Response> post(std::string path, io::Data body, HeaderMap headers = {});

  // Closes TLS (without close_notify) and the connection; buffered request bytes are dropped.
  void close();

  Async<std::size_t> write_once(std::string_view bytes) override;
  io::ReaderBuffer& _get_internal_buffer() override { return reader_._get_internal_buffer(); }
  Async<std::size_t> _direct_read(std::span<char> into) override {
    return reader_._direct_read(into);
  }
  std::size_t read_buffered(std::span<char> into) override { return reader_.read_buffered(into); }

 private:
  socket::TcpPtr tcp_;
  tls::TlsPtr tls_;
  http::Reader reader_;
  Sender sender_;
  // The method of the request whose response comes next.
  RequestMethod method_ = RequestMethod::Get;
};

}  // namespace async::http
