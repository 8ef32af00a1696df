// Loopback HTTP/1.1 benchmark of our TCP server, server connection and client.
//
//   http_bench serve <port>                          fixed small response for a load generator
//   http_bench drive <port> <connections> <seconds>  keep-alive load with our client; prints
//                                                    requests per second and p50/p99 latency
//
// Both sides run on one event loop each, as the executables do.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "async/http/client.h"
#include "async/http/server_connection.h"
#include "async/run_async_main.h"
#include "async/socket/tcp_server.h"
#include "async/task_group.h"

namespace {

using async::Async;
using Clock = std::chrono::steady_clock;

constexpr const char* kBody = "Hello, World!";

Async<void> answer(async::http::ServerConnection& conn, async::http::Request&) {
  co_await conn.send_response(200, "OK", async::http::HeaderMap{{"Content-Type", "text/plain"}});
  co_await conn.write(kBody);
  co_await conn.end_response();
}

Async<void> serve_forever(int port) {
  auto server =
      async::socket::TcpServer::create(async::socket::Addr::parse("[::]:" + std::to_string(port)),
                                       /*dual_stack=*/true);
  std::printf("serving on port %d\n", server->addr().port());
  std::fflush(stdout);
  co_await server->run_forever(
      [](async::socket::TcpPtr conn, async::socket::Addr) -> Async<void> {
        co_await async::http::serve(conn, answer);
      },
      /*allow_failure=*/true);
}

Async<void> drive_one(int port, Clock::time_point deadline, std::vector<double>& latencies_us) {
  async::http::ClientPtr client =
      co_await async::http::Client::connect("127.0.0.1", async::http::Protocol::Http, port);
  while (Clock::now() < deadline) {
    Clock::time_point start = Clock::now();
    co_await client->request(async::http::RequestMethod::Get, "/");
    co_await client->end_request();
    co_await client->read_all();
    latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  client->close();
}

Async<void> drive(int port, int connections, int seconds) {
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections));
  Clock::time_point begin = Clock::now();
  Clock::time_point deadline = begin + std::chrono::seconds(seconds);
  co_await async::with_task_group<void>([&](async::TaskGroup<void>& group) -> Async<void> {
    for (auto& l : latencies) {
      group.spawn_bg(
          [&, port, deadline]() -> Async<void> { co_await drive_one(port, deadline, l); });
    }
    co_return;
  });
  double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  if (all.empty()) {
    std::printf("no requests completed\n");
    co_return;
  }
  auto pct = [&](double p) {
    return all[std::min(all.size() - 1, std::size_t(p * all.size()))];
  };
  std::printf("connections %d, requests %zu in %.2f s: %.0f requests/s, p50 %.1f us, p99 %.1f us\n",
              connections, all.size(), elapsed, all.size() / elapsed, pct(0.50), pct(0.99));
}

int usage() {
  std::fprintf(stderr,
               "usage: http_bench serve <port>\n"
               "       http_bench drive <port> <connections> <seconds>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string mode = argv[1];
  int port = std::atoi(argv[2]);
  if (mode == "serve" && argc == 3) {
    async::run_async_main([port]() -> Async<void> { co_await serve_forever(port); });
    return 0;
  }
  if (mode == "drive" && argc == 5) {
    int connections = std::max(1, std::atoi(argv[3]));
    int seconds = std::max(1, std::atoi(argv[4]));
    async::run_async_main([=]() -> Async<void> { co_await drive(port, connections, seconds); });
    return 0;
  }
  return usage();
}
