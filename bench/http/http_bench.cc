// Loopback HTTP/1.1 benchmark of our TCP server, server connection and client.
//
//   http_bench serve <port>                          fixed small response for a load generator
//   http_bench drive <port> <connections> <seconds>  keep-alive load with our client; prints
//                                                    requests per second and p50/p99 latency
//   http_bench compare <connections> <seconds>       the same load on a bare keep-alive loop
//                                                    over `ServerConnection` (the reference
//                                                    row: no time limits, no watch of the peer)
//                                                    and on `serve`, one row each
//
// Both sides run on one event loop each, as the executables do.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The connection loop without the guards of `serve`: what they cost is the difference.
Async<void> serve_bare(async::socket::TcpPtr conn) {
  async::http::ServerConnection connection(conn);
  while (co_await connection.await_request()) {
    async::http::Request request = co_await connection.read_request();
    co_await answer(connection, request);
  }
}

// Serves until killed; the chosen port goes to `port_fd` when it is not -1, else to stdout.
Async<void> serve_forever(int port, bool bare, int port_fd = -1) {
  auto server =
      async::socket::TcpServer::create(async::socket::Addr::parse("[::]:" + std::to_string(port)),
                                       /*dual_stack=*/true);
  int chosen = server->addr().port();
  if (port_fd == -1) {
    std::printf("serving on port %d\n", chosen);
    std::fflush(stdout);
  } else {
    ssize_t ignored = ::write(port_fd, &chosen, sizeof chosen);
    (void)ignored;
    ::close(port_fd);
  }
  co_await server->run_forever(
      [bare](async::socket::TcpPtr conn, async::socket::Addr) -> Async<void> {
        if (bare) {
          co_await serve_bare(conn);
        } else {
          co_await async::http::serve(conn, answer);
        }
      },
      /*allow_failure=*/true);
}

// A server process of its own, started before this process runs any loop; its port.
struct ServerProcess {
  pid_t pid;
  int port;
};

ServerProcess start_server(bool bare) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    async::run_async_main([&]() -> Async<void> { co_await serve_forever(0, bare, fds[1]); });
    std::_Exit(0);
  }
  ::close(fds[1]);
  int port = 0;
  if (::read(fds[0], &port, sizeof port) != sizeof port) std::abort();
  ::close(fds[0]);
  return {pid, port};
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

Async<void> drive(int port, int connections, int seconds, const char* label = "") {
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
  std::printf(
      "%sconnections %d, requests %zu in %.2f s: %.0f requests/s, p50 %.1f us, p99 %.1f us\n",
      label, connections, all.size(), elapsed, all.size() / elapsed, pct(0.50), pct(0.99));
}

int usage() {
  std::fprintf(stderr,
               "usage: http_bench serve <port>\n"
               "       http_bench drive <port> <connections> <seconds>\n"
               "       http_bench compare <connections> <seconds>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string mode = argv[1];
  int port = std::atoi(argv[2]);
  if (mode == "serve" && argc == 3) {
    async::run_async_main([port]() -> Async<void> { co_await serve_forever(port, false); });
    return 0;
  }
  if (mode == "compare" && argc == 4) {
    int connections = std::max(1, std::atoi(argv[2]));
    int seconds = std::max(1, std::atoi(argv[3]));
    // Both servers start before any loop runs here, so each child forks a process without
    // threads.
    ServerProcess reference = start_server(/*bare=*/true);
    ServerProcess guarded = start_server(/*bare=*/false);
    async::run_async_main([&]() -> Async<void> {
      co_await drive(reference.port, connections, seconds, "reference (bare loop): ");
      co_await drive(guarded.port, connections, seconds, "serve:                 ");
    });
    for (ServerProcess p : {reference, guarded}) {
      ::kill(p.pid, SIGTERM);
      ::waitpid(p.pid, nullptr, 0);
    }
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
