#include "cmd/server/run_server.h"

#include <string>
#include <utility>

#include "async/http/run_server.h"
#include "async/http/server_connection.h"
#include "cmd/server/progress.h"
#include "internal/exposure/exposure.h"

namespace tavik::cmd::server {

namespace socket = async::socket;

async::Async<void> serve_listeners(std::vector<socket::TcpServerPtr> listeners,
                                   std::shared_ptr<const Routes> routes) {
  async::http::ServerLimits limits;
  limits.max_body_bytes = internal::exposure::kMaxRequestBodyBytes;
  // A cap from the descriptor limit, so that held connections cannot starve the work itself.
  co_await async::http::run_server(std::move(listeners), connection_handler(std::move(routes)),
                                   limits, /*allow_failure=*/true,
                                   async::http::process_connection_cap());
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
