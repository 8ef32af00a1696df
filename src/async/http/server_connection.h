// `ServerConnection`: the server side of one accepted HTTP/1.1 connection, and `serve`, the
// keep-alive loop that runs one in each connection task.
//
// It reads request after request (discarding whatever the handler left unread of the previous
// body) and writes each response through a `Sender`: a chunked body, or none for 1xx, 204 and
// 304. It is a `Reader` for the request body and a `Writer` for the response body; `flush`
// pushes buffered bytes out at once (event streams call it after every event). The connection
// stays open for the next request whatever the request's version or Connection header said; it
// ends when the peer closes it between requests or an error ends the task. It does not close
// its `Tcp`: the accept loop does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "async/http/header_map.h"
#include "async/http/message.h"
#include "async/http/reader.h"
#include "async/http/sender.h"
#include "async/socket/tcp.h"

namespace async::http {

class ServerConnection : public io::Reader, public io::Writer {
 public:
  explicit ServerConnection(socket::TcpPtr conn, const HeaderMap& headers = {});
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  // Raises `ReaderClosed` when the peer closed the connection before the next request.
  Async<Request> read_request();
  // Taken by value: the returned `Async` may run after the caller's temporary map is gone.
  Async<void> send_response(std::int32_t code, std::string reason, HeaderMap headers = {});
  Async<void> flush() { return sender_.flush(); }
  Async<void> end_response() { return sender_.end_body(); }

  // Only after `send_response` (a body write before it aborts).
  Async<std::size_t> write_once(std::string_view bytes) override;
  io::ReaderBuffer& _get_internal_buffer() override { return reader_._get_internal_buffer(); }
  Async<std::size_t> _direct_read(std::span<char> into) override {
    return reader_._direct_read(into);
  }

  socket::Tcp& conn() { return *conn_; }

 private:
  socket::TcpPtr conn_;
  http::Reader reader_;
  Sender sender_;
};

// Answers one request; it reads the body if it needs it, sends the response and ends it.
using RequestHandler = std::function<Async<void>(ServerConnection&, Request&)>;

// The keep-alive loop of one connection: requests until the peer closes between two (then it
// returns); any other error is raised and ends the connection.
Async<void> serve(socket::TcpPtr conn, RequestHandler handler);

}  // namespace async::http
