#include "async/http/server_connection.h"

#include <cstdlib>
#include <optional>

#include "async/io/reader_closed.h"

namespace async::http {

ServerConnection::ServerConnection(socket::TcpPtr conn, const HeaderMap& headers)
    : conn_(std::move(conn)), reader_(*conn_), sender_(*conn_, headers) {}

Async<Request> ServerConnection::read_request() {
  co_await reader_.skip_body();
  co_return co_await reader_.read_request();
}

Async<void> ServerConnection::send_response(std::int32_t code, std::string reason,
                                            HeaderMap headers) {
  co_await sender_.send_response(code, std::move(reason), headers);
}

Async<std::size_t> ServerConnection::write_once(std::string_view bytes) {
  if (sender_.mode() == Sender::Mode::Head) std::abort();
  return sender_.write_once(bytes);
}

Async<void> serve(socket::TcpPtr conn, RequestHandler handler) {
  ServerConnection connection(std::move(conn));
  while (true) {
    std::optional<Request> request;
    try {
      request = co_await connection.read_request();
    } catch (const io::ReaderClosed&) {
      // Only a close between two requests ends the loop quietly; inside a head the parser
      // reports the same way, and either way nothing more can be read.
      co_return;
    }
    co_await handler(connection, *request);
  }
}

}  // namespace async::http
