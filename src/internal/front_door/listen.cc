#include "internal/front_door/listen.h"

#include <string>
#include <utility>

#include "async/http/run_server.h"
#include "async/socket/addr.h"
#include "internal/exposure/exposure.h"

namespace tavik::internal::front_door {

namespace {

void print_start(const Door& door, long long port) {
  door.print("[INFO] Starting HTTP server on port " + std::to_string(port) + "...");
  door.print("[INFO] Visit http://localhost:" + std::to_string(port) + "/");
}

}  // namespace

async::http::ServerLimits limits() {
  async::http::ServerLimits limits;
  limits.max_body_bytes = exposure::kMaxRequestBodyBytes;
  return limits;
}

std::vector<async::socket::TcpServerPtr> listen(const Door& door, long long port) {
  if (door.settings().start_lines == StartLines::AfterListening) {
    std::vector<async::socket::TcpServerPtr> listeners = exposure::listen_on_loopback(port);
    print_start(door, listeners.front()->addr().port());
    return listeners;
  }
  // Parsed only to check the port, so that a bad one raises before anything is printed; the
  // address made is dropped, the listeners make their own.
  async::socket::Addr::parse("127.0.0.1:" + std::to_string(port));
  print_start(door, port);
  return exposure::listen_on_loopback(port);
}

async::Async<void> serve(std::vector<async::socket::TcpServerPtr> listeners,
                         async::http::RequestHandler handler) {
  co_await async::http::run_server(std::move(listeners), std::move(handler), limits(),
                                   /*allow_failure=*/true, async::http::process_connection_cap());
}

}  // namespace tavik::internal::front_door
