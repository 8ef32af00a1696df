/*
 * Runs `run_server` over real loopback sockets with raw byte clients, and checks `connection_cap`
 * as plain arithmetic. The socket test moves through states that build on each other: it fills the
 * served places, then the refusals, overflows both, and at last frees a place and is served again.
 * The clients stay open meanwhile, because an open connection is what occupies a place.
 */
#include "async/http/run_server.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "async/http/test_server.h"
#include "async/internal/event_loop/event_loop.h"
#include "async/socket/tcp_server.h"
#include "async/task_group.h"
#include "testing/runtime/loop_check.h"

namespace async::http {
namespace {

using socket::Addr;
using socket::TcpPtr;
using socket::TcpServer;
using socket::TcpServerPtr;
using tavik_testing::run_loop;
using test::connect_raw;
using test::read_through;
using test::read_to_end;

const std::string kOk = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n";
// Ends at its blank line since the length is 0, so a client can stop reading at the first empty
// line without waiting for the close.
const std::string kBusy =
    "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

Async<void> ok_handler(ServerConnection& conn, Request&) {
  co_await conn.send_response(200, "OK");
  co_await conn.write("ok");
  // Sends the last chunk, which `held` reads up to; without it that client would go on waiting on
  // an open connection.
  co_await conn.end_response();
}

// A connection that has been answered once and stays open.
Async<TcpPtr> held(int port) {
  TcpPtr conn = co_await connect_raw(port);
  // Without "Connection: close" the server keeps the connection after the answer, so it goes on
  // occupying a place.
  co_await conn->write("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(co_await read_through(*conn, "0\r\n\r\n"), kOk);
  co_return conn;
}

constexpr int kCap = 3;

TEST(RunServer, ConnectionsOverTheCapAreAnswered503AndAFreedPlaceServesAgain) {
  run_loop([]() -> Async<void> {
    // Refused connections linger until their clients close, so each stays counted.
    ServerLimits limits;
    limits.linger_ms = 60'000;
    std::vector<TcpServerPtr> listeners = {TcpServer::create(Addr::parse("127.0.0.1:0"), false),
                                           TcpServer::create(Addr::parse("127.0.0.1:0"), false)};
    const int port = listeners[0]->addr().port();
    const int other = listeners[1]->addr().port();
    co_await with_task_group<void>([&](TaskGroup<void>& group) -> Async<void> {
      group.spawn_bg([&]() { return run_server(listeners, ok_handler, limits, true, kCap); },
                     /*no_wait=*/true);
      // The cap holds over both listeners together.
      std::vector<TcpPtr> served;
      for (int i = 0; i < kCap; ++i) served.push_back(co_await held(i == 0 ? other : port));
      // A further client learns at once that the service is busy, on either listener.
      std::vector<TcpPtr> refused;
      // The sixteen clients alternate between the listeners, eight on each, and stay open so that
      // all the refusals are under way together.
      for (int i = 0; i < kMaxRefusing; ++i) {
        refused.push_back(co_await connect_raw(i % 2 == 0 ? port : other));
        EXPECT_EQ(co_await read_through(*refused.back(), "\r\n\r\n"), kBusy);
      }
      // With as many refusals under way, one more is closed unanswered.
      TcpPtr dropped = co_await connect_raw(port);
      EXPECT_EQ(co_await read_to_end(*dropped), "");
      dropped->close();
      for (TcpPtr& r : refused) {
        EXPECT_EQ(co_await read_to_end(*r), "");
        r->close();
      }
      // A place freed by a client that leaves serves the next one.
      served.front()->close();
      std::string answer;
      // The server notices the departure in its own time, so early tries may still be refused; up
      // to 500 tries with pauses of 10 ms give it about five seconds. The freed place was taken
      // through the other listener, so this also shows that places are shared.
      for (int tries = 0; tries < 500 && answer != kOk; ++tries) {
        TcpPtr next = co_await connect_raw(port);
        co_await next->write("GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
        answer = co_await read_to_end(*next);
        next->close();
        if (answer != kOk) co_await internal::event_loop::sleep(10);
      }
      EXPECT_EQ(answer, kOk);
      for (std::size_t i = 1; i < served.size(); ++i) served[i]->close();
      group.return_immediately();
    });
  });
}

TEST(RunServer, TheCapIsAQuarterOfTheDescriptorLimit) {
  struct Case {
    int line;
    std::uint64_t soft_limit;
    int cap;
  };
  // The division rounds down: 7 gives 1 and 8 gives 2. Zero is raised to 1, and the largest limit
  // is cut to what an `int` holds.
  const Case cases[] = {
      {__LINE__, 0, 1},
      {__LINE__, 7, 1},
      {__LINE__, 8, 2},
      {__LINE__, 64, 16},
      {__LINE__, 256, 64},
      {__LINE__, 1024, 256},
      {__LINE__, 1'048'576, 262'144},
      {__LINE__, std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<int>::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(connection_cap(c.soft_limit), c.cap);
  }
}

}  // namespace
}  // namespace async::http
