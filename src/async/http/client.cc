/*
 * Drives an HTTP connection from connecting to closing. `connect` builds the TCP stream and, for
 * `Https`, TLS over it; `sender_` and `reader_` then share whichever is outermost. Each exchange
 * runs `request`, body writes, then `end_request`, which `post` chains together.
 */
#include "async/http/client.h"

#include <cstdlib>

namespace async::http {

int default_port(Protocol protocol) {
  return protocol == Protocol::Http ? 80 : 443;
}

namespace {

io::Reader& stream_reader(const socket::TcpPtr& tcp, const tls::TlsPtr& tls) {
  if (tls) return *tls;
  return *tcp;
}

io::Writer& stream_writer(const socket::TcpPtr& tcp, const tls::TlsPtr& tls) {
  if (tls) return *tls;
  return *tcp;
}

}  // namespace

std::string host_header(std::string_view host, Protocol protocol, std::optional<int> port) {
  std::string value =
      host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]" : std::string(host);
  // For example, "::1" over `Https` gives "[::1]:8443" with port 8443, but "[::1]" with 443 or
  // none.
  if (port && *port != default_port(protocol)) value += ":" + std::to_string(*port);
  return value;
}

// The reader and sender are built from the members, as the parameters have been moved from by
// then.
Client::Client(socket::TcpPtr tcp, tls::TlsPtr tls, const HeaderMap& headers)
    : tcp_(std::move(tcp)),
      tls_(std::move(tls)),
      reader_(stream_reader(tcp_, tls_)),
      sender_(stream_writer(tcp_, tls_), headers) {}

Async<ClientPtr> Client::connect(std::string host, Protocol protocol, std::optional<int> port) {
  // Lives in this coroutine's frame, so the reference passed on stays valid until the connection
  // is made.
  HeaderMap headers;
  co_return co_await connect(std::move(host), headers, protocol, port);
}

Async<ClientPtr> Client::connect(std::string host, HeaderMap& headers, Protocol protocol,
                                 std::optional<int> port) {
  socket::TcpPtr tcp = co_await socket::Tcp::connect_to_host(
      host, port.value_or(default_port(protocol)), socket::IpPreference::Any);
  tls::TlsPtr tls;
  try {
    if (protocol == Protocol::Https) {
      tls = co_await tls::Tls::client(tcp, /*verify=*/true, host, /*sni=*/true);
    }
    // Must precede the construction below, which hands these headers to the sender.
    headers.set("Host", host_header(host, protocol, port));
    co_return std::make_shared<Client>(tcp, tls, headers);
  } catch (...) {
    // No `Client` exists yet to close the streams, so a failed handshake closes them here.
    if (tls) tls->close();
    tcp->close();
    throw;
  }
}

Async<void> Client::request(RequestMethod method, std::string path, HeaderMap headers) {
  co_await sender_.send_request(method, std::move(path), headers);
  // Kept for `end_request`, as the method decides whether the response has a body.
  method_ = method;
}

Async<Response> Client::end_request() {
  co_await sender_.end_body();
  co_await reader_.skip_body();
  co_return co_await reader_.read_response(method_);
}

Async<Response> Client::post(std::string path, io::Data body, HeaderMap headers) {
  co_await request(RequestMethod::Post, std::move(path), std::move(headers));
  co_await write(std::move(body));
  co_return co_await end_request();
}

Async<std::size_t> Client::write_once(std::string_view bytes) {
  if (sender_.mode() != Sender::Mode::Body) std::abort();
  return sender_.write_once(bytes);
}

void Client::close() {
  if (tls_) tls_->close();
  tcp_->close();
}

}  // namespace async::http
