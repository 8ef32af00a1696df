#include "async/http/run_server.h"

#include <utility>

#include "async/task_group.h"

namespace async::http {

Async<void> run_server(std::vector<socket::TcpServerPtr> listeners, RequestHandler handler,
                       ServerLimits limits, bool allow_failure,
                       std::optional<int> max_connections) {
  socket::TcpServer::Handler per_connection =
      [handler = std::move(handler), limits](socket::TcpPtr conn, socket::Addr) -> Async<void> {
    co_await serve(std::move(conn), handler, limits);
  };
  co_await with_task_group<void>([&](TaskGroup<void>& group) -> Async<void> {
    // A caller cancelled before this body started has stopped the group: no accept loop may be
    // spawned into it, and none will close the listeners.
    if (group.state() != GroupState::Running) {
      for (const socket::TcpServerPtr& listener : listeners) listener->close();
      co_return;
    }
    for (const socket::TcpServerPtr& listener : listeners) {
      group.spawn_bg([listener, &per_connection, allow_failure, max_connections]() {
        return listener->run_forever(per_connection, allow_failure, max_connections);
      });
    }
    co_return;
  });
}

}  // namespace async::http
