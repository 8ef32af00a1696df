// What the server's tests share: a raw loopback client that reads answers exactly as they come
// on the wire, and a server of the routes on loopback beside a test body.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "async/async.h"
#include "async/io/bytes.h"
#include "async/sleep.h"
#include "async/socket/addr.h"
#include "async/socket/tcp.h"
#include "async/task_group.h"
#include "async/with_timeout.h"
#include "cmd/server/event_stream.h"
#include "cmd/server/routes.h"
#include "cmd/server/run_server.h"
#include "core/json/parse.h"
#include "core/strconv.h"
#include "internal/exposure/exposure.h"
#include "internal/pino/logger.h"
#include "internal/pino/transport.h"
#include "testing/runtime/loop_check.h"
#include "testing/temp_tree/temp_tree.h"

namespace tavik::cmd::server::test {

using async::Async;
using async::socket::Tcp;
using async::socket::TcpPtr;

// One answer as it came: the head up to and including its empty line, and the body with the
// chunked framing taken off (the framing is checked on the way).
struct Answer {
  std::string head;
  std::string body;
};

// The size line of the next chunk; 0 for the last.
inline Async<std::size_t> read_chunk_size(Tcp& conn) {
  std::optional<std::string> line = co_await conn.read_until("\r\n");
  EXPECT_TRUE(line.has_value());
  co_return line ? static_cast<std::size_t>(core::parse_uint64(*line, 16)) : 0;
}

// One chunk's data; "" for the last chunk.
inline Async<std::string> read_chunk(Tcp& conn) {
  const std::size_t size = co_await read_chunk_size(conn);
  std::string data;
  if (size > 0) data = (co_await conn.read_exactly(size)).str();
  EXPECT_EQ(co_await conn.read_until("\r\n"), std::optional<std::string>(""));
  co_return data;
}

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

inline Async<std::string> read_head(Tcp& conn) {
  std::optional<std::string> head = co_await conn.read_until("\r\n\r\n");
  EXPECT_TRUE(head.has_value());
  co_return head ? *head + "\r\n\r\n" : std::string();
}

// The next answer on the connection: a 204 has no body, every other answer a chunked one.
inline Async<Answer> read_answer(Tcp& conn) {
  Answer answer;
  answer.head = co_await read_head(conn);
  if (answer.head.rfind("HTTP/1.1 204 ", 0) == 0) co_return answer;
  EXPECT_NE(answer.head.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos)
      << answer.head;
  while (true) {
    std::string chunk = co_await read_chunk(conn);
    if (chunk.empty()) break;
    answer.body += chunk;
  }
  co_return answer;
}

inline Async<TcpPtr> connect_to(int port) {
  co_return co_await Tcp::connect(async::socket::Addr::parse("127.0.0.1:" + std::to_string(port)));
}

// Sends the request bytes on a new connection and reads one answer; fails the test after ten
// seconds instead of hanging.
inline Async<Answer> ask(int port, std::string request) {
  TcpPtr conn = co_await connect_to(port);
  co_await conn->write(request);
  Answer answer = co_await async::with_timeout(
      10'000, [&]() -> Async<Answer> { co_return co_await read_answer(*conn); });
  conn->close();
  co_return answer;
}

// A request head with "Host: localhost:<port>" and the given further header lines (each ended
// by CR LF), and a Content-Length body when there is one.
inline std::string request(const std::string& method, const std::string& target, int port,
                           const std::string& headers = "",
                           std::optional<std::string> body = std::nullopt) {
  std::string out = method + " " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                    "\r\n" + headers;
  if (body) out += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  out += "\r\n";
  if (body) out += *body;
  return out;
}

// A JSON POST.
inline std::string post_json(const std::string& target, int port, const std::string& body) {
  return request("POST", target, port, "Content-Type: application/json\r\n", body);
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
