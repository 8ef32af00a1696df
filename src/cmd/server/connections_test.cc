// The `server` executable at its front door: requests it must not read, answers to HEAD, and
// the cap on the connections it serves at once.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/server/test_support.h"
#include "testing/temp_tree/temp_tree.h"

namespace tavik::cmd::server {
namespace {

using namespace std::string_literals;
using tavik_testing::TempTree;
using test::read_to_end;
using test::ServerProcess;

const std::string kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
const std::string kBusy =
    "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

// A home whose catalogue names one model, and a static root with a page and a script.
struct Machine {
  TempTree home{"server-home"};
  TempTree work{"server-work"};
  Machine() {
    home.write(".vornagent/models/models.json",
               R"([{"name": "m", "model_name": "g", "model_type": "saas/openai",)"
               R"( "api_key": "k", "base_url": "http://127.0.0.1:9/v1"}])");
    work.write("index.html", "<h1>page</h1>");
    work.write("app.js", "const secret = 1;");
  }
  std::vector<std::string> env() const { return test::isolated_environment(home.path()); }
};

// Sends `bytes` on a new connection and reads everything the server sends until it closes.
async::Async<std::string> exchange(int port, std::string bytes) {
  async::socket::TcpPtr conn = co_await test::connect_to(port);
  co_await conn->write(bytes);
  std::string seen = co_await read_to_end(*conn);
  conn->close();
  co_return seen;
}

TEST(ServerConnections, ATargetWithBytesNoPathHoldsIsRefusedWith400) {
  Machine machine;
  ServerProcess server(std::vector<std::string>{}, machine.work.path(), machine.env());
  const int port = server.port();
  ASSERT_NE(port, 0);
  // Asked to close, so that an answer the server should not give shows as it is.
  const std::string host =
      "\r\nHost: localhost:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  tavik_testing::run_loop([&]() -> async::Async<void> {
    // The file is not opened up to the NUL, nor typed by what follows it.
    EXPECT_EQ(co_await exchange(port, "GET /app.js\0.html HTTP/1.1"s + host), kBadRequest);
    EXPECT_EQ(co_await exchange(port, "GET /app.js\x01.html HTTP/1.1" + host), kBadRequest);
    EXPECT_EQ(co_await exchange(port, "GET / HTTP/1.1\r\nHost : evil.com" + host), kBadRequest);
    test::Answer js = co_await test::ask(port, "GET /app.js HTTP/1.1" + host);
    EXPECT_EQ(js.body, "const secret = 1;");
  });
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 128 + SIGTERM);
}

TEST(ServerConnections, AnAnswerToHeadHasNoBodyAndTheNextAnswerFollows) {
  Machine machine;
  ServerProcess server(std::vector<std::string>{}, machine.work.path(), machine.env());
  const int port = server.port();
  ASSERT_NE(port, 0);
  tavik_testing::run_loop([&]() -> async::Async<void> {
    async::socket::TcpPtr conn = co_await test::connect_to(port);
    co_await conn->write(test::request("HEAD", "/", port) +
                         test::request("GET", "/index.html", port));
    const std::string head = co_await test::read_head(*conn);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 404 NotFound\r\n")) << head;
    test::Answer next = co_await test::read_answer(*conn);
    EXPECT_TRUE(next.head.starts_with("HTTP/1.1 200 OK\r\n")) << next.head;
    EXPECT_EQ(next.body, "<h1>page</h1>");
    conn->close();
  });
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 128 + SIGTERM);
}

TEST(ServerConnections, UnderASmallDescriptorLimitAFurtherClientIsStillAnswered) {
  // A quarter of the limit: connections beyond it would take descriptors the work needs.
  constexpr int kLimit = 80;
  constexpr int kCap = kLimit / 4;
  Machine machine;
  ServerProcess server(
      test::Program{{"/bin/sh", "-c", "ulimit -n " + std::to_string(kLimit) + " && exec \"$0\"",
                     test::server_binary()}},
      machine.work.path(), machine.env());
  const int port = server.port();
  ASSERT_NE(port, 0);
  tavik_testing::run_loop([&]() -> async::Async<void> {
    // Three times the cap, each kept open after its answer: more than the descriptors allow.
    std::vector<async::socket::TcpPtr> held;
    int served = 0;
    int busy = 0;
    for (int i = 0; i < 3 * kCap; ++i) {
      async::socket::TcpPtr conn = co_await test::connect_to(port);
      co_await conn->write(test::request("GET", "/index.html", port));
      const std::string head = co_await async::with_timeout(
          10'000,
          [&]() -> async::Async<std::string> { co_return co_await test::read_head(*conn); });
      if (head.starts_with("HTTP/1.1 200 OK\r\n")) {
        ++served;
        EXPECT_EQ(co_await test::read_chunk(*conn), "<h1>page</h1>");
        EXPECT_EQ(co_await test::read_chunk(*conn), "");
        held.push_back(conn);
      } else {
        ++busy;
        EXPECT_EQ(head, kBusy);
        EXPECT_EQ(co_await read_to_end(*conn), "");
        conn->close();
        if (head != kBusy) break;
      }
    }
    EXPECT_EQ(served, kCap);
    EXPECT_EQ(busy, 2 * kCap);
    // While the cap's worth is held, a further client is answered at once.
    EXPECT_EQ(co_await exchange(port, test::request("GET", "/", port)), kBusy);
    // A held connection still gets a file: descriptors are left for the work.
    co_await held.front()->write(test::request("GET", "/app.js", port));
    EXPECT_EQ((co_await test::read_answer(*held.front())).body, "const secret = 1;");
    for (async::socket::TcpPtr& conn : held) conn->close();
  });
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 128 + SIGTERM);
}

}  // namespace
}  // namespace tavik::cmd::server
