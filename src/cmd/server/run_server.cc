#include "cmd/server/run_server.h"

#include <string>
#include <utility>

#include "async/http/server_connection.h"
#include "async/task_group.h"
#include "cmd/server/progress.h"
#include "internal/exposure/exposure.h"

namespace tavik::cmd::server {

namespace socket = async::socket;

namespace {

async::Async<void> serve_connection(std::shared_ptr<const Routes> routes, socket::TcpPtr conn) {
  async::http::ServerLimits limits;
  limits.max_body_bytes = internal::exposure::kMaxRequestBodyBytes;
  co_await async::http::serve(std::move(conn), connection_handler(std::move(routes)), limits);
}

async::Async<void> accept_loop(socket::TcpServerPtr listener,
                               std::shared_ptr<const Routes> routes) {
  co_await listener->run_forever(
      [routes = std::move(routes)](socket::TcpPtr conn, socket::Addr) {
        return serve_connection(routes, std::move(conn));
      },
      /*allow_failure=*/true);
}

}  // namespace

async::Async<void> serve_listeners(std::vector<socket::TcpServerPtr> listeners,
                                   std::shared_ptr<const Routes> routes) {
  co_await async::with_task_group<void>(
      [&listeners, &routes](async::TaskGroup<void>& group) -> async::Async<void> {
        for (const socket::TcpServerPtr& listener : listeners) {
          group.spawn_bg([listener, routes]() { return accept_loop(listener, routes); });
        }
        co_return;
      });
}

async::Async<void> run_server(long long port, ServerContext context) {
  std::vector<socket::TcpServerPtr> listeners = internal::exposure::listen_on_loopback(port);
  const int bound = listeners.front()->addr().port();
  print_line("[INFO] Starting HTTP server on port " + std::to_string(bound) + "...");
  print_line("[INFO] Visit http://localhost:" + std::to_string(bound) + "/");
  auto routes = std::make_shared<const Routes>(Routes{std::move(context), bound});
  co_await serve_listeners(std::move(listeners), std::move(routes));
}

}  // namespace tavik::cmd::server
