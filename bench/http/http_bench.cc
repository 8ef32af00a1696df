// Loopback HTTP/1.1 benchmark of our TCP server, server connection and client.
//
//   http_bench serve <port>                          fixed small response for a load generator
//   http_bench drive <port> <connections> <seconds>  keep-alive load with our client; prints
//                                                    requests per second and p50/p99 latency
//   http_bench compare <connections> <seconds>       the same load on a bare keep-alive loop
//                                                    over `ServerConnection` (the reference
//                                                    row: no time limits, no watch of the peer)
//                                                    and on `serve`, one row each
//   http_bench page [connections] [seconds] [rounds] [daemon ...]
//                                                    the page: `daemon`'s GET / beside nginx
//                                                    serving the same file (and other daemon
//                                                    executables given, a row each), and our
//                                                    HTTP layer beside nginx's `return 200`,
//                                                    under wrk
//
// Both sides run on one event loop each, as the executables do. The page rows start nginx (one
// process, one worker, no access log; `sendfile` and a cache of open files revalidated each
// second, as a static site is served) and the release `daemon` themselves, on free loopback
// ports, with the page's index.html copied into a directory of their own; wrk (two threads)
// drives each in turn, round after round, and each row is the median round. nginx and wrk are
// benchmark references only: `bench/setup` installs them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "async/http/client.h"
#include "async/http/server_connection.h"
#include "async/run_async_main.h"
#include "async/socket/tcp_server.h"
#include "async/task_group.h"

#include "bench/support/local.h"

namespace {

using bench::die;
using bench::free_port;
using bench::Process;
using bench::wait_until_listening;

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

// --- The page beside nginx -----------------------------------------------------------------

// What wrk measured: requests per second and the p50 and p99 latency in microseconds.
struct Load {
  double requests_per_s = 0;
  double p50_us = 0;
  double p99_us = 0;
};

double wrk_time_us(const std::string& text) {
  const double value = std::atof(text.c_str());
  if (text.ends_with("us")) return value;
  if (text.ends_with("ms")) return value * 1e3;
  if (text.ends_with("s")) return value * 1e6;
  return value;
}

Load run_wrk(int port, const std::string& path, int connections, int seconds) {
  const std::string command =
      "wrk -t2 -c" + std::to_string(connections) + " -d" + std::to_string(seconds) +
      "s --latency http://127.0.0.1:" + std::to_string(port) + path + " 2>&1";
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) die("cannot run wrk");
  std::string text;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), out)) text.append(buf.data(), n);
  if (::pclose(out) != 0) die("wrk failed: " + text);
  Load load;
  std::istringstream lines(text);
  std::string line;
  bool non_2xx = false;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string first, second;
    words >> first >> second;
    if (first == "Requests/sec:") load.requests_per_s = std::atof(second.c_str());
    if (first == "50%") load.p50_us = wrk_time_us(second);
    if (first == "99%") load.p99_us = wrk_time_us(second);
    if (first == "Non-2xx" || first == "Socket") non_2xx = true;
  }
  if (non_2xx) die("wrk saw failed requests:\n" + text);
  return load;
}

Load median(std::vector<Load> rounds) {
  auto middle = [&](auto field) {
    std::vector<double> v;
    for (const Load& l : rounds) v.push_back(l.*field);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {middle(&Load::requests_per_s), middle(&Load::p50_us), middle(&Load::p99_us)};
}

void print_load(const char* label, const Load& load, const Load* reference) {
  std::printf("%-34s %10.0f requests/s  p50 %7.0f us  p99 %7.0f us", label, load.requests_per_s,
              load.p50_us, load.p99_us);
  if (reference) {
    std::printf("  %.2fx requests/s, %.2fx p99", load.requests_per_s / reference->requests_per_s,
                load.p99_us / reference->p99_us);
  }
  std::printf("\n");
}

int page(int connections, int seconds, int rounds, const std::vector<std::string>& others) {
  if (std::system("command -v wrk >/dev/null 2>&1") != 0 ||
      ::access("/usr/sbin/nginx", X_OK) != 0) {
    die("nginx and wrk are needed: bench/setup installs them");
  }
  char dir_template[] = "/tmp/http_bench_page_XXXXXX";
  if (!::mkdtemp(dir_template)) die("no scratch directory");
  const std::string root = dir_template;
  const std::string serve = root + "/serve";
  const std::string temp = root + "/nginx";
  std::filesystem::create_directories(serve);
  std::filesystem::create_directories(temp);
  std::filesystem::create_directories(root + "/home");
  std::filesystem::copy_file(PAGE_FILE, serve + "/index.html");

  const int nginx_port = free_port();
  const std::string config = root + "/nginx.conf";
  std::ofstream(config) << bench::nginx_config_opening(temp) << "  types { text/html html; }\n"
                        << "  sendfile on;\n"
                        << "  open_file_cache max=64 inactive=60s;\n"
                        << "  open_file_cache_valid 1s;\n"
                        << "  server {\n    listen 127.0.0.1:" << nginx_port << ";\n"
                        << "    root " << serve << ";\n"
                        << "    location = /ok { return 200 \"" << kBody << "\"; }\n"
                        << "  }\n}\n";
  Process nginx({"/usr/sbin/nginx", "-p", temp, "-c", config}, root, {}, root + "/nginx.log");
  wait_until_listening(nginx_port, "nginx");

  // Ours first, then any other daemon executables given (an earlier build, say), each a row.
  std::vector<std::string> daemons = {DAEMON};
  daemons.insert(daemons.end(), others.begin(), others.end());
  std::vector<int> daemon_ports;
  std::vector<std::unique_ptr<Process>> daemon_children;
  for (const std::string& daemon : daemons) {
    const int daemon_port = free_port();
    // The exec path is only checked for existence: no task is created here.
    daemon_children.push_back(std::make_unique<Process>(
        std::vector<std::string>{daemon, "-p", std::to_string(daemon_port), "-s", serve, daemon},
        root, std::vector<std::string>{"HOME=" + root + "/home"}, "/dev/null"));
    wait_until_listening(daemon_port, daemon);
    daemon_ports.push_back(daemon_port);
  }

  ServerProcess layer = start_server(/*bare=*/false);

  std::printf("%d connections, %d s a run, median of %d rounds; the page is %ju bytes\n",
              connections, seconds, rounds,
              static_cast<std::uintmax_t>(std::filesystem::file_size(serve + "/index.html")));
  std::vector<Load> nginx_page, nginx_ok, layer_ok;
  std::vector<std::vector<Load>> daemon_page(daemons.size());
  for (int r = 0; r < rounds; ++r) {
    nginx_page.push_back(run_wrk(nginx_port, "/", connections, seconds));
    for (std::size_t d = 0; d < daemons.size(); ++d) {
      daemon_page[d].push_back(run_wrk(daemon_ports[d], "/", connections, seconds));
    }
    nginx_ok.push_back(run_wrk(nginx_port, "/ok", connections, seconds));
    layer_ok.push_back(run_wrk(layer.port, "/", connections, seconds));
  }
  const Load np = median(nginx_page);
  const Load no = median(nginx_ok);
  print_load("nginx GET / (reference)", np, nullptr);
  print_load("daemon GET /", median(daemon_page[0]), &np);
  for (std::size_t d = 1; d < daemons.size(); ++d) {
    print_load(("  " + daemons[d]).c_str(), median(daemon_page[d]), &np);
  }
  print_load("nginx return 200 (reference)", no, nullptr);
  print_load("http layer, fixed answer", median(layer_ok), &no);
  ::kill(layer.pid, SIGTERM);
  ::waitpid(layer.pid, nullptr, 0);
  std::filesystem::remove_all(root);
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: http_bench serve <port>\n"
               "       http_bench drive <port> <connections> <seconds>\n"
               "       http_bench compare <connections> <seconds>\n"
               "       http_bench page [connections] [seconds] [rounds] [daemon ...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "page") {
    return page(argc > 2 ? std::max(1, std::atoi(argv[2])) : 50,
                argc > 3 ? std::max(1, std::atoi(argv[3])) : 10,
                argc > 4 ? std::max(1, std::atoi(argv[4])) : 3,
                std::vector<std::string>(argv + std::min(argc, 5), argv + argc));
  }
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
