#include "async/http/run_server.h"

#include <cerrno>
#include <string>
#include <utility>

#include "async/os_error/os_error.h"
#include "async/task_group.h"

namespace async::http {

std::vector<socket::TcpServerPtr> listen_loopback(int port) {
  std::vector<socket::TcpServerPtr> listeners;
  listeners.push_back(
      socket::TcpServer::create(socket::Addr::parse("127.0.0.1:" + std::to_string(port)), false));
  const int v6_port = port == 0 ? listeners.front()->addr().port() : port;
  try {
    listeners.push_back(
        socket::TcpServer::create(socket::Addr::parse("[::1]:" + std::to_string(v6_port)), false));
  } catch (const OSError& e) {
    // A host without IPv6 (or without its loopback address) is served over IPv4 alone.
    if (e.errnum() != EAFNOSUPPORT && e.errnum() != EADDRNOTAVAIL) {
      listeners.front()->close();
      throw;
    }
  }
  return listeners;
}

Async<void> run_server(std::vector<socket::TcpServerPtr> listeners, RequestHandler handler,
                       ServerLimits limits, bool allow_failure,
                       std::optional<int> max_connections) {
  socket::TcpServer::Handler per_connection =
      [handler = std::move(handler), limits](socket::TcpPtr conn, socket::Addr) -> Async<void> {
    co_await serve(std::move(conn), handler, limits);
  };
  co_await with_task_group<void>([&](TaskGroup<void>& group) -> Async<void> {
    for (const socket::TcpServerPtr& listener : listeners) {
      group.spawn_bg([listener, &per_connection, allow_failure, max_connections]() {
        return listener->run_forever(per_connection, allow_failure, max_connections);
      });
    }
    co_return;
  });
}

}  // namespace async::http
