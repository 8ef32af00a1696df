// What the server's tests share: the raw HTTP client and the child-process harness (brought into
// this namespace from testing/), the server executable as a child, readers of its event stream,
// and a server of the routes on loopback beside a test body.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "async/async.h"
#include "async/sleep.h"
#include "async/socket/tcp.h"
#include "async/task_group.h"
#include "async/with_timeout.h"
#include "cmd/server/event_stream.h"
#include "cmd/server/routes.h"
#include "cmd/server/run_server.h"
#include "core/json/parse.h"
#include "internal/exposure/exposure.h"
#include "internal/pino/logger.h"
#include "internal/pino/transport.h"
#include "testing/child_process/child_process.h"
#include "testing/raw_http/raw_http.h"
#include "testing/runtime/loop_check.h"
#include "testing/temp_tree/temp_tree.h"

namespace tavik::cmd::server::test {

using async::Async;
using async::socket::Tcp;
using async::socket::TcpPtr;

using tavik_testing::Answer;
using tavik_testing::ask;
using tavik_testing::ChildProcess;
using tavik_testing::connect_to;
using tavik_testing::isolated_environment;
using tavik_testing::post_json;
using tavik_testing::read_answer;
using tavik_testing::read_chunk;
using tavik_testing::read_head;
using tavik_testing::read_to_end;
using tavik_testing::request;

// The built executable.
inline std::string server_binary() {
  return std::string(TAVIK_BINARY_DIR) + "/src/cmd/server/server";
}

// A command line of any program, for a test that starts the server through another one.
struct Program {
  std::vector<std::string> argv;
};

// The real `server` executable (or a program that starts it) as a child of the test, its
// standard output read line by line.
class ServerProcess : public ChildProcess {
 public:
  // The server with `args`.
  ServerProcess(const std::vector<std::string>& args, const std::string& cwd,
                const std::vector<std::string>& env)
      : ChildProcess(server_binary(), args, cwd, env) {}
  ServerProcess(const Program& program, const std::string& cwd, const std::vector<std::string>& env)
      : ChildProcess(program.argv.front(), {program.argv.begin() + 1, program.argv.end()}, cwd,
                     env) {}

  // Reads the start lines and returns the port from "[INFO] Visit http://localhost:N/"; 0 when
  // it does not come.
  int port() {
    while (std::optional<std::string> l = line()) {
      const std::string visit = "[INFO] Visit http://localhost:";
      if (l->rfind(visit, 0) == 0) return std::atoi(l->c_str() + visit.size());
    }
    return 0;
  }
};

// The next event of an event stream: its whole frame, which starts a chunk of its own and which a
// long record spreads over several chunks.
inline Async<std::string> read_event(Tcp& conn) {
  std::string event;
  while (event.size() < 2 || event.substr(event.size() - 2) != "\n\n") {
    std::string chunk = co_await read_chunk(conn);
    if (chunk.empty()) break;
    event += chunk;
  }
  EXPECT_EQ(event.substr(0, 13), "event: tavik\n");
  co_return event;
}

// The record of the next event.
inline Async<core::json::Json> read_record(Tcp& conn) {
  const std::string event = co_await read_event(conn);
  const std::string prefix = "event: tavik\ndata: ";
  EXPECT_EQ(event.substr(0, prefix.size()), prefix);
  co_return core::json::parse(event.substr(std::min(prefix.size(), event.size())));
}

// Opens the event stream of the server on `port` and checks its head.
inline Async<TcpPtr> open_stream(int port) {
  TcpPtr conn = co_await connect_to(port);
  co_await conn->write(request("GET", "/v1/events", port));
  EXPECT_EQ(co_await read_head(*conn),
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: "
            "chunked\r\n\r\n");
  co_return conn;
}

// The head of an error answer: "Content-Type: application/json", nothing else.
inline std::string error_head(int code, const std::string& reason) {
  return "HTTP/1.1 " + std::to_string(code) + " " + reason +
         "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
}

inline std::string error_json(const std::string& message) {
  return R"({"error":{"code":-1,"message":)" + core::json::Json(message).dump() + "}}";
}

// Changes the process's working directory for one scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) {
    char buffer[4096];
    old_ = ::getcwd(buffer, sizeof buffer);
    EXPECT_EQ(::chdir(dir.c_str()), 0);
  }
  ~ScopedCwd() { EXPECT_EQ(::chdir(old_.c_str()), 0); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::string old_;
};

// A logger of the server's shape whose records go to the log broadcast, and all of them,
// streamed or not, to `all`.
inline internal::pino::Logger server_logger(
    LogBroadcast& log, std::shared_ptr<std::vector<core::json::Json>> all,
    internal::pino::Level level = internal::pino::Level::Info) {
  auto sink = log_sink(log);
  return internal::pino::logger(
      "server", internal::pino::Transport::callback([sink, all](const core::json::Json& record) {
        all->push_back(record);
        sink(record);
      }),
      level);
}

// Waits on the loop until `done()` holds, for at most `seconds`.
template <class F>
Async<void> wait_until(F done, int seconds = 10) {
  for (int i = 0; i < seconds * 100 && !done(); ++i) {
    co_await async::sleep(10);
  }
  EXPECT_TRUE(done());
}

// The routes on the loopback listeners of a free port, with a log broadcast and a message
// queue of their own; `run` serves them beside a test body in a loop of its own.
class RouteServer {
 public:
  explicit RouteServer(std::string static_root) : static_root_(std::move(static_root)) {}

  LogBroadcast log;
  MessageQueue messages;

  // Runs body(port) (returning Async<void>) beside the server, then checks nothing is left.
  template <class F>
  void run(F body) {
    tavik_testing::run_loop([&]() -> Async<void> {
      std::vector<async::socket::TcpServerPtr> listeners =
          internal::exposure::listen_on_loopback(0);
      const int port = listeners.front()->addr().port();
      auto routes = std::make_shared<const Routes>(
          Routes{ServerContext{static_root_, &log, &messages}, port});
      co_await async::with_task_group<void>([&](async::TaskGroup<void>& group) -> Async<void> {
        group.spawn_bg([&]() { return serve_listeners(listeners, routes); }, /*no_wait=*/true);
        co_await body(port);
      });
    });
  }

 private:
  std::string static_root_;
};

}  // namespace tavik::cmd::server::test
