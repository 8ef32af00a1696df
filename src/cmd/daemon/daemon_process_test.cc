// The daemon as a program: its command line and start-up failures, and how it stops.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cmd/daemon/test_daemon.h"
#include "cmd/daemon/test_support.h"
#include "testing/temp_tree/temp_tree.h"

namespace tavik::cmd::daemon {
namespace {

using test::ChildProcess;
using test::kDaemon;

// What one finished run leaves behind. The status stays empty when the daemon has not ended within
// the limit, so a comparison with 1 then fails the test instead of hanging it.
struct Outcome {
  std::optional<int> status;
  std::vector<std::string> lines;
};

// Starts the daemon in the tree's `work` directory with HOME at `home`, waits for its end and only
// then reads the output, so the lines are complete. Callers set up both directories first.
Outcome run_daemon(const tavik_testing::TempTree& tree, const std::vector<std::string>& args,
                   std::int64_t limit_ms = 20'000) {
  const std::string out = tree.path("out.txt");
  // Table tests run the daemon several times in one tree; without the removal, lines of an earlier
  // run could be taken for this one's.
  std::remove(out.c_str());
  ChildProcess child(kDaemon, args, tree.path("work"),
                     test::environment({{"HOME", tree.path("home")}}), out);
  Outcome run;
  run.status = child.wait(limit_ms);
  run.lines = test::lines_of(test::read_text(out));
  return run;
}

TEST(DaemonProgram, StartUpFailuresPrintOneLineAndExitWith1) {
  tavik_testing::TempTree tree("daemon-program");
  tree.mkdir("work");
  tree.mkdir("home");
  const std::string sh = "/bin/sh";
  struct Case {
    // The row's own source line; SCOPED_TRACE prints it, so a failure inside the loop names the
    // row it came from.
    int line;
    std::vector<std::string> args;
    // The whole printed line, or its end after the failure's source position.
    std::string printed;
  };
  // With {sh, "-p"} the trailing "-p" is itself taken for the exec path and looked up in the
  // working directory, hence "work/-p" in the message. The port rows fail in three ways: "90x" is
  // no number, 3000000000 is above the 32-bit limit of 2147483647, and 70000 and -1 are numbers
  // outside the port range of 0 to 65535.
  const Case cases[] = {
      {__LINE__, {}, " FAILED: Expected exec path as the first argument\")"},
      {__LINE__, {"-p", "9000"}, " FAILED: Expected exec path as the first argument\")"},
      {__LINE__, {sh, "-p"}, " FAILED: Exec path does not exist: " + tree.path("work") + "/-p\")"},
      {__LINE__, {"-p", "90x", sh}, "invalid syntax"},
      {__LINE__, {"-p", "3000000000", sh}, "value out of range"},
      {__LINE__, {"-p", "70000", sh}, "InvalidAddr"},
      {__LINE__, {"-p", "-1", sh}, "InvalidAddr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Outcome run = run_daemon(tree, c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.lines.size(), 1u);
    // The size check above has already failed in this case; going on would read lines[0] of an
    // empty vector.
    if (run.lines.empty()) continue;
    // A failed check prints its source file and line in the middle, which change with any edit, so
    // only the start and the end of such a line are compared. The other messages are compared
    // whole.
    if (c.printed.starts_with(" FAILED")) {
      EXPECT_TRUE(run.lines[0].starts_with("Failure(\"cmd/daemon/")) << run.lines[0];
      EXPECT_TRUE(run.lines[0].ends_with(c.printed)) << run.lines[0];
    } else {
      EXPECT_EQ(run.lines[0], c.printed);
    }
  }
}

// The catalogue is read from the working directory before any listener opens: the only line
// printed is the parse error, without the "Starting HTTP server" line.
TEST(DaemonProgram, AMalformedCatalogueEndsTheStartUp) {
  tavik_testing::TempTree tree("daemon-program");
  tree.mkdir("home");
  tree.write("work/.vornagent/models/models.json", "{not json");
  Outcome run = run_daemon(tree, {"/bin/sh"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.lines.size(), 1u);
  if (!run.lines.empty()) EXPECT_TRUE(run.lines[0].starts_with("Invalid ")) << run.lines[0];
}

TEST(DaemonProgram, AListenerThatCannotOpenEndsTheDaemonAfterItsTwoLines) {
  tavik_testing::TempTree tree("daemon-program");
  tree.mkdir("work");
  tree.mkdir("home");
  const int port = test::free_port();
  // This socket holds the port for the whole run, so the daemon's own bind must fail. SOCK_CLOEXEC
  // keeps the daemon from inheriting the descriptor.
  int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(held, 1), 0);
  Outcome run = run_daemon(tree, {"-p", std::to_string(port), "/bin/sh"});
  ::close(held);
  EXPECT_EQ(run.status, 1);
  // An ASSERT, since the lines below index 0 to 2. The two [INFO] lines come before the listener
  // is opened and so appear even though opening it fails; the error is the third.
  ASSERT_EQ(run.lines.size(), 3u);
  EXPECT_EQ(run.lines[0], "[INFO] Starting HTTP server on port " + std::to_string(port) + "...");
  EXPECT_EQ(run.lines[1], "[INFO] Visit http://localhost:" + std::to_string(port) + "/");
  EXPECT_TRUE(run.lines[2].starts_with("OSError(\"@socket.TcpServer::new()")) << run.lines[2];
  EXPECT_NE(run.lines[2].find("Address already in use"), std::string::npos);
}

// Stops a daemon that has one running task server and checks that both ports are closed
// afterwards.
TEST(DaemonProgram, SigtermEndsTheTaskServersAndThenTheDaemon) {
  tavik_testing::TempTree tree("daemon-program");
  tree.write("work/.vornagent/models/models.json", test::kCatalogue);
  tree.mkdir("home");
  const std::string proj = tree.mkdir("proj");
  const int port = test::free_port();
  const std::string out = tree.path("out.txt");
  ChildProcess daemon(kDaemon, {"-p", std::to_string(port), test::kStandIn}, tree.path("work"),
                      test::environment({{"HOME", tree.path("home")}}), out);
  ASSERT_TRUE(test::poll_until([&]() { return test::accepts(port); }));
  test::Answer created = test::http(
      port,
      test::post_json("/v1/task", R"({"name":"t","model":"stand-in","cwd":")" + proj + R"("})"));
  ASSERT_EQ(created.code, 201) << created.raw;
  // The daemon chooses the task's port, so it is read from the answer.
  const int task_port = core::json::parse(created.body)["task"]["port"];
  // The server must be seen accepting first; otherwise the refusal checked at the end could just
  // mean that it had never begun to listen.
  ASSERT_TRUE(test::poll_until([&]() { return test::accepts(task_port); }));
  daemon.signal(SIGTERM);
  // 128 + 15 = 143: the daemon's end is reported as an end by the signal, not as an ordinary exit
  // with 0.
  EXPECT_EQ(daemon.wait(20'000), 128 + SIGTERM);
  // The task server was ended before the daemon exited.
  EXPECT_FALSE(test::accepts(task_port));
  EXPECT_FALSE(test::accepts(port));
}

TEST(DaemonProgram, ServesNoHiddenFileAndNoPageFromOutsideItsDirectory) {
  tavik_testing::TempTree tree("daemon-program");
  tree.mkdir("home");
  // Started without -s, the daemon serves the directory it runs in, catalogue and all.
  const std::string catalogue = tree.write("work/.vornagent/models/models.json", test::kCatalogue);
  // The owner can still read the catalogue, so the 404 below cannot come from missing file rights.
  std::filesystem::permissions(
      catalogue, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  tree.write("work/.env", "KEY=secret");
  tree.write("work/app.js", "const a = 1;");
  tree.write("outside.html", "outside");
  // The link lies inside the served directory but leads out of it. Both "/" and "/index.html"
  // arrive at it, and both must be 404.
  tree.symlink(tree.path("outside.html"), "work/index.html");
  const int port = test::free_port();
  ChildProcess daemon(kDaemon, {"-p", std::to_string(port), "/bin/sh"}, tree.path("work"),
                      test::environment({{"HOME", tree.path("home")}}), tree.path("out.txt"));
  ASSERT_TRUE(test::poll_until([&]() { return test::accepts(port); }));
  struct Case {
    int line;
    std::string target;
    int code;
  };
  // The last row is the control: app.js answered with 200 shows that the directory is being
  // served, so the 404s above it are refusals of those targets.
  const Case cases[] = {
      {__LINE__, "/.vornagent/models/models.json", 404},
      {__LINE__, "/.env", 404},
      {__LINE__, "/", 404},
      {__LINE__, "/index.html", 404},
      {__LINE__, "/app.js", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const test::Answer a = test::http(port, test::get(c.target));
    EXPECT_EQ(a.code, c.code);
    // The status alone would not show that no file text came along, so the bodies are searched
    // too; "outside" is the whole text of the file behind the link.
    EXPECT_EQ(a.body.find("api_key"), std::string::npos);
    EXPECT_EQ(a.body.find("outside"), std::string::npos);
  }
}

TEST(DaemonProgram, SigtermDuringCreationsEndsTheDaemonWithTheSignalEveryTime) {
  // The stop lands at a different moment of the creations each time: while bodies are read,
  // while servers are started, between a start and its registration.
  constexpr int kTries = 16;
  // Each creation needs a directory of its own, because a directory that already has a task is
  // answered 409.
  constexpr int kCreations = 20;
  tavik_testing::TempTree tree("daemon-program");
  tree.mkdir("work");
  tree.mkdir("home");
  tree.write("work/.vornagent/models/models.json", test::kCatalogue);
  for (int c = 0; c < kCreations; ++c) tree.mkdir("proj" + std::to_string(c));
  for (int t = 0; t < kTries; ++t) {
    SCOPED_TRACE(t);
    const int port = test::free_port();
    const std::string out = tree.path("out.txt");
    std::remove(out.c_str());
    ChildProcess daemon(kDaemon, {"-p", std::to_string(port), test::kStandIn}, tree.path("work"),
                        test::environment({{"HOME", tree.path("home")}}), out);
    ASSERT_TRUE(test::poll_until([&]() { return test::accepts(port); }));
    std::vector<int> connections;
    for (int c = 0; c < kCreations; ++c) {
      const int fd = test::blocking_connect(port);
      ASSERT_GE(fd, 0);
      const std::string body = R"({"name":"t","model":"stand-in","cwd":")" +
                               tree.path("proj" + std::to_string(c)) + R"("})";
      // The requests are written without reading any answer, so up to 20 creations are under way
      // together when the signal arrives.
      test::write_all(fd, test::request_text(test::post_json("/v1/task", body), port));
      connections.push_back(fd);
    }
    // The tries wait 0, 4, 8 and so on up to 60 ms, which moves the signal through the stages of
    // the creations.
    std::this_thread::sleep_for(std::chrono::milliseconds(t * 4));
    daemon.signal(SIGTERM);
    const std::optional<int> status = daemon.wait(20'000);
    EXPECT_EQ(status, 128 + SIGTERM) << test::read_text(out);
    // Each creation was answered in full or not at all.
    for (int fd : connections) {
      std::string seen;
      test::read_until(fd, seen, "");
      ::close(fd);
      // No bytes at all is the allowed "not at all"; a partial answer goes on to the parser and
      // the code check.
      if (seen.empty()) continue;
      const test::Answer a = test::parse_answer(seen);
      EXPECT_TRUE(a.code == 201 || a.code == 503) << seen;
    }
    // No server the daemon started outlived it.
    for (int c = 0; c < kCreations; ++c) {
      const std::string pid_file = tree.path("proj" + std::to_string(c) + "/stand-in.pid");
      if (!std::filesystem::exists(pid_file)) continue;
      const int pid = std::stoi(test::read_text(pid_file));
      // The next try uses the same directories and must not read a pid left from this one.
      std::filesystem::remove(pid_file);
      // Signal 0 delivers nothing and only asks whether the pid exists. It is polled because an
      // ended process keeps its pid until it is reaped.
      EXPECT_TRUE(test::poll_until([&]() { return ::kill(pid, 0) != 0; })) << pid;
    }
    // One wrong ending is enough to fail; further tries would only repeat it, each waiting up to
    // 20 seconds.
    if (status != 128 + SIGTERM) break;
  }
}

}  // namespace
}  // namespace tavik::cmd::daemon
