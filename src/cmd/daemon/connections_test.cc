// The `daemon` executable at its front door: requests it must not read, answers to HEAD, and
// the cap on the connections it serves at once.
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cmd/daemon/test_support.h"
#include "testing/temp_tree/temp_tree.h"

namespace tavik::cmd::daemon {
namespace {

using namespace std::string_literals;

const std::string kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
const std::string kBusy =
    "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

// The daemon serving a page and a script, started through `sh` with `shell` run first (a
// descriptor limit, say).
struct Front {
  tavik_testing::TempTree tree{"daemon-connections"};
  int port = 0;
  bool listening = false;
  std::unique_ptr<test::ChildProcess> daemon;

  explicit Front(const std::string& shell = "true") {
    tree.mkdir("work");
    tree.mkdir("home");
    tree.write("page/index.html", "<h1>page</h1>");
    tree.write("page/app.js", "const secret = 1;");
    port = test::free_port();
    daemon = std::make_unique<test::ChildProcess>(
        "/bin/sh",
        std::vector<std::string>{"-c", shell + " && exec \"$0\" \"$@\"", test::kDaemon, "-p",
                                 std::to_string(port), "-s", tree.path("page"), "/bin/sh"},
        tree.path("work"), test::environment({{"HOME", tree.path("home")}}), tree.path("out.txt"));
    listening = test::poll_until([this]() { return test::accepts(port); });
  }

  std::string head_lines(const std::string& method, const std::string& target) const {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\n\r\n";
  }
};

// Sends `bytes` on a new connection and reads until the daemon ends it.
std::string send_and_read(int port, const std::string& bytes) {
  const int fd = test::blocking_connect(port);
  if (fd < 0) return "(no connection)";
  test::write_all(fd, bytes);
  std::string seen;
  test::read_until(fd, seen, "");
  ::close(fd);
  return seen;
}

TEST(DaemonConnections, ATargetWithBytesNoPathHoldsIsRefusedWith400) {
  Front front;
  ASSERT_TRUE(front.listening);
  // Asked to close, so that an answer the daemon should not give shows as it is.
  const std::string host =
      "\r\nHost: 127.0.0.1:" + std::to_string(front.port) + "\r\nConnection: close\r\n\r\n";
  // The file is not opened up to the NUL, nor typed by what follows it.
  EXPECT_EQ(send_and_read(front.port, "GET /app.js\0.html HTTP/1.1"s + host), kBadRequest);
  EXPECT_EQ(send_and_read(front.port, "GET /app.js\x01.html HTTP/1.1" + host), kBadRequest);
  EXPECT_EQ(send_and_read(front.port, "GET / HTTP/1.1\r\nHost : evil.com" + host), kBadRequest);
  test::Answer js = test::http(front.port, test::get("/app.js"));
  EXPECT_EQ(js.code, 200);
  EXPECT_EQ(js.body, "const secret = 1;");
}

TEST(DaemonConnections, AnAnswerToHeadHasNoBodyAndTheNextAnswerFollows) {
  Front front;
  ASSERT_TRUE(front.listening);
  const int fd = test::blocking_connect(front.port);
  ASSERT_GE(fd, 0);
  test::write_all(fd, front.head_lines("HEAD", "/") + front.head_lines("GET", "/app.js"));
  std::string seen;
  // The HEAD answer's head, then at once the next answer's head and its chunked body.
  test::read_until(fd, seen, "const secret = 1;\r\n0\r\n\r\n");
  ::close(fd);
  const std::size_t first = seen.find("\r\n\r\n");
  ASSERT_NE(first, std::string::npos) << seen;
  EXPECT_TRUE(seen.starts_with("HTTP/1.1 404 NotFound\r\n")) << seen;
  const std::string rest = seen.substr(first + 4);
  ASSERT_TRUE(rest.starts_with("HTTP/1.1 200 OK\r\n")) << seen;
  EXPECT_EQ(test::parse_answer(rest).body, "const secret = 1;");
}

TEST(DaemonConnections, UnderASmallDescriptorLimitAFurtherClientIsStillAnswered) {
  // A quarter of the limit: connections beyond it would take descriptors the work needs.
  constexpr int kLimit = 80;
  constexpr int kCap = kLimit / 4;
  Front front("ulimit -n " + std::to_string(kLimit));
  ASSERT_TRUE(front.listening);
  // Three times the cap, each kept open after its answer: more than the descriptors allow.
  std::vector<int> held;
  int busy = 0;
  for (int i = 0; i < 3 * kCap; ++i) {
    const int fd = test::blocking_connect(front.port);
    ASSERT_GE(fd, 0);
    test::write_all(fd, front.head_lines("GET", "/index.html"));
    std::string seen;
    test::read_until(fd, seen, "\r\n\r\n");
    if (seen.starts_with("HTTP/1.1 200 OK\r\n")) {
      test::read_until(fd, seen, "0\r\n\r\n");
      EXPECT_NE(seen.find("<h1>page</h1>"), std::string::npos);
      held.push_back(fd);
    } else {
      ++busy;
      test::read_until(fd, seen, "");
      ::close(fd);
      ASSERT_EQ(seen, kBusy);
    }
  }
  EXPECT_EQ(held.size(), static_cast<std::size_t>(kCap));
  EXPECT_EQ(busy, 2 * kCap);
  // While the cap's worth is held, a further client is answered at once.
  EXPECT_EQ(send_and_read(front.port, front.head_lines("GET", "/")), kBusy);
  // A held connection still gets a file: descriptors are left for the work.
  test::write_all(held.front(), front.head_lines("GET", "/app.js"));
  std::string seen;
  test::read_until(held.front(), seen, "0\r\n\r\n");
  EXPECT_EQ(test::parse_answer(seen).body, "const secret = 1;");
  for (int fd : held) ::close(fd);
}

}  // namespace
}  // namespace tavik::cmd::daemon
