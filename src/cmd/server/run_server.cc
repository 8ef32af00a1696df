/*
 * Opens the listeners, builds one route table around the port they are bound to, and hands both to
 * the front door's serving loop.
 */
#include "cmd/server/run_server.h"

#include <utility>

#include "internal/front_door/listen.h"

namespace tavik::cmd::server {

namespace socket = async::socket;

async::Async<void> serve_listeners(std::vector<socket::TcpServerPtr> listeners,
                                   std::shared_ptr<const Routes> routes) {
  co_await internal::front_door::serve(std::move(listeners), connection_handler(std::move(routes)));
}

async::Async<void> run_server(long long port, ServerContext context) {
  std::vector<socket::TcpServerPtr> listeners = internal::front_door::listen(door(), port);
  // For port 0 the system picks the number, so it is read back here, before the listeners are
  // moved away.
  const int bound = listeners.front()->addr().port();
  auto routes = std::make_shared<const Routes>(std::move(context), bound);
  co_await serve_listeners(std::move(listeners), std::move(routes));
}

}  // namespace tavik::cmd::server
