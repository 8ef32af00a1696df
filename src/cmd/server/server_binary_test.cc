// The `server` executable as the daemon and users start it.
#include <signal.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "cmd/server/test_support.h"
#include "testing/temp_tree/temp_tree.h"

namespace tavik::cmd::server {
namespace {

using tavik_testing::TempTree;
using test::isolated_environment;
using test::ServerProcess;

// A home whose catalogue names one model, "m", whose service nobody asks here.
struct Machine {
  // Two separate trees: the catalogue lies in the home, while the server runs in `work`, so a test
  // can give the project a catalogue of its own there.
  TempTree home{"server-home"};
  TempTree work{"server-work"};
  Machine() {
    home.write(".vornagent/models/models.json",
               R"([{"name": "m", "model_name": "g", "model_type": "saas/openai",)"
               R"( "api_key": "k", "base_url": "http://127.0.0.1:9/v1"}])");
  }
  std::vector<std::string> env() const { return isolated_environment(home.path()); }
};

// Builds the expected line of a failed command-line check. The word LINE stands where
// `without_line_numbers` puts it in the real output, so both sides of the comparison agree.
std::string failure(const std::string& message) {
  return "Failure(\"cmd/server/command_line.cc:LINE FAILED: " + message + "\")\n";
}

// The output with the line number of a failed check replaced by LINE.
std::string without_line_numbers(const std::string& out) {
  // Without this, each edit that moves a check in command_line.cc would break the expected texts.
  // For example, "command_line.cc:41 FAILED" becomes "command_line.cc:LINE FAILED"; other numbers
  // in the output stay as they are.
  return std::regex_replace(out, std::regex("command_line\\.cc:[0-9]+ FAILED"),
                            "command_line.cc:LINE FAILED");
}

TEST(ServerBinary, RefusedCommandLinesPrintOneLineAndExitWithStatusOne) {
  Machine machine;
  const std::string serving = "[INFO] Serving static files from: " + machine.work.path() + "\n";
  struct Case {
    int line;
    std::vector<std::string> args;
    std::string output;
  };
  // The first six cases fail while the arguments are parsed, so the error is the only output. The
  // last four pass parsing and fail later, so the serving line comes first. 2147483648 is one more
  // than a 32-bit signed integer holds and is refused as a number; 70000 is a valid number but
  // above 65535, so only listening refuses it.
  const Case cases[] = {
      {__LINE__, {"-m", "-x"}, failure("Expected model name after -m")},
      {__LINE__, {"--port", "1", "--model", "--x"}, failure("Expected model name after --model")},
      {__LINE__, {"--serve", "-ui"}, failure("Expected serve path after --serve")},
      {__LINE__, {"--log-level", "LOUD"}, failure("Unknown log level: LOUD")},
      {__LINE__, {"-p", "2147483648"}, "value out of range\n"},
      {__LINE__, {"-p", "eighty"}, "invalid syntax\n"},
      {__LINE__, {"-p", "70000"}, serving + "InvalidAddr\n"},
      {__LINE__, {"-p", "-1"}, serving + "InvalidAddr\n"},
      {__LINE__,
       {"-m", "nope"},
       serving + "tarrowlang/tavik.ModelNotConfigured.ModelNotConfigured\n"},
      {__LINE__, {"-m", ""}, serving + "tarrowlang/tavik.ModelNotConfigured.ModelNotConfigured\n"},
  };
  for (const Case& c : cases) {
    // The table is one loop, so the trace adds the source line of the failing case to the message.
    SCOPED_TRACE(c.line);
    ServerProcess server(c.args, machine.work.path(), machine.env());
    // The whole output is compared, so an extra line fails the case as surely as a wrong one.
    EXPECT_EQ(without_line_numbers(server.rest()), c.output);
    EXPECT_EQ(server.wait(), 1);
  }
}

TEST(ServerBinary, StartsWithWhatItReadAndReportsAnUnknownArgument) {
  Machine machine;
  struct Case {
    int line;
    std::vector<std::string> args;
    std::string unknown_line;
    std::string root;
    // The signal that asks it to stop.
    int stop;
  };
  const std::string cwd = machine.work.path();
  // A last `--port` with no value is itself the unknown argument. In the third case `--serve ui`
  // before `extra` still counts, while `--port 1` after it must not take effect. In the fourth,
  // the later of two `--serve` options wins.
  const Case cases[] = {
      {__LINE__, {}, "", cwd, SIGTERM},
      {__LINE__,
       {"--port"},
       R"({"error":{"code":-1,"message":"Unknown argument: --port"}})",
       cwd,
       SIGINT},
      {__LINE__,
       {"--serve", "ui", "extra", "--port", "1"},
       R"({"error":{"code":-1,"message":"Unknown argument: extra"}})",
       "ui",
       SIGTERM},
      {__LINE__,
       {"-m", "m", "--log-level", "WARN", "--serve", "a", "--serve", "b"},
       "",
       "b",
       SIGINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ServerProcess server(c.args, cwd, machine.env());
    // The unknown-argument line has to come before the serving line. When none is expected,
    // nothing is read here, so a stray one would fail the next check.
    if (!c.unknown_line.empty()) EXPECT_EQ(server.line(), c.unknown_line);
    EXPECT_EQ(server.line(), "[INFO] Serving static files from: " + c.root);
    std::optional<std::string> starting = server.line();
    ASSERT_TRUE(starting.has_value());
    // The match holds iterators into `*starting`, so that string must stay alive and unchanged
    // while `m` is used. The match is asserted because `m[1]` means nothing without it.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        *starting, m, std::regex(R"(\[INFO\] Starting HTTP server on port (\d+)\.\.\.)")))
        << *starting;
    // No case ends up with a chosen port, so the line must show the one the system bound, not the
    // 0 asked for. A 1 would mean that the arguments after `extra` had been applied.
    EXPECT_NE(m[1], "0");
    EXPECT_NE(m[1], "1");
    EXPECT_EQ(server.line(), "[INFO] Visit http://localhost:" + m[1].str() + "/");
    // Asked to stop, it unwinds and exits with the status a signal would give.
    server.signal(c.stop);
    // SIGTERM is 15 and SIGINT is 2, so the statuses are 143 and 130.
    EXPECT_EQ(server.wait(), 128 + c.stop);
    EXPECT_TRUE(server.exited());
  }
}

// A key the user set that a project's model may not receive: the user would otherwise see only
// the service's refusals of the model's own key.
TEST(ServerBinary, AProjectModelThatKeepsItsOwnKeySaysWhyOnTheConsole) {
  Machine machine;
  machine.work.write(".vornagent/models/models.json",
                     R"([{"name": "proj", "model_name": "g", "model_type": "saas/openai",)"
                     R"( "api_key": "own-key", "base_url": "http://127.0.0.1:7/v1"}])");
  std::vector<std::string> env = machine.env();
  env.push_back("OPENAI_API_KEY=sk-user-key");
  ServerProcess server({"-m", "proj"}, machine.work.path(), env);
  EXPECT_EQ(server.line(), "[INFO] Serving static files from: " + machine.work.path());
  const std::optional<std::string> warning = server.line();
  EXPECT_EQ(warning,
            "[WARN] Model \"proj\" keeps its own key, not the one in OPENAI_API_KEY: it comes from "
            "the project's catalogue " +
                machine.work.path() +
                "/.vornagent/models/models.json, and its endpoint http://127.0.0.1:7/v1 is "
                "neither the default one nor named in your own catalogue " +
                machine.home.path() + "/.vornagent/models/models.json.");
  // A port other than 0 shows that the warning did not stop the start-up.
  EXPECT_NE(server.port(), 0);
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 128 + SIGTERM);
  // Neither key is ever shown.
  const std::string shown = warning.value_or("") + server.rest();
  // `line()` has already taken the warning out of the output, so `shown` joins it to what was left
  // before the search for the keys.
  EXPECT_EQ(shown.find("own-key"), std::string::npos);
  EXPECT_EQ(shown.find("sk-user-key"), std::string::npos);
}

TEST(ServerBinary, ATakenPortEndsTheServer) {
  Machine machine;
  // Started without `--port`, so the system picks a free port and the test does not depend on a
  // fixed number being unused on the machine.
  ServerProcess first(std::vector<std::string>{}, machine.work.path(), machine.env());
  const int port = first.port();
  ASSERT_NE(port, 0);
  ServerProcess second({"--port", std::to_string(port)}, machine.work.path(), machine.env());
  // The serving line still appears, because the port is bound only after the command line is read
  // and `Tavik` is built.
  EXPECT_EQ(second.rest(), "[INFO] Serving static files from: " + machine.work.path() +
                               "\nOSError(\"@socket.TcpServer::new(): Address already in use\")\n");
  EXPECT_EQ(second.wait(), 1);
  first.signal(SIGTERM);
  // Ending by its own signal shows that the clash left the first server running.
  EXPECT_EQ(first.wait(), 128 + SIGTERM);
}

// Every request is printed with its method's name and its target as received; a target that
// could end a line or forge one (a control character) is refused before anything is printed.
TEST(ServerBinary, RequestLinesNameTheMethodAndAreEscaped) {
  Machine machine;
  // The file really exists under this name, so the 400 below is about the control character in the
  // target and not about a missing file.
  machine.work.write("a\x1b[2Jb.txt", "x");
  ServerProcess server(std::vector<std::string>{}, machine.work.path(), machine.env());
  const int port = server.port();
  ASSERT_NE(port, 0);
  std::string refused;
  tavik_testing::run_loop([&]() -> async::Async<void> {
    async::socket::TcpPtr conn = co_await test::connect_to(port);
    co_await conn->write(test::request("GET", "/a\x1b[2Jb.txt", port));
    // `read_all` returns only once the server closes the connection; the timeout turns a
    // connection left open into a failure instead of a hang.
    refused = co_await async::with_timeout(10'000, [&]() -> async::Async<std::string> {
      co_return (co_await conn->read_all()).text();
    });
    conn->close();
    co_await test::ask(port, test::request("OPTIONS", "/any?x=1", port));
    co_await test::ask(port, test::post_json("/v1/nowhere", port, "{}"));
  });
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 400 Bad Request\r\n")) << refused;
  // The refused GET was sent first, so finding OPTIONS as the next line proves that the GET
  // printed nothing.
  EXPECT_EQ(server.line(), "[INFO] Received request: Options /any?x=1");
  EXPECT_EQ(server.line(), "[INFO] Received request: Post /v1/nowhere");
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 128 + SIGTERM);
}

// Before anything is read from the command line, whatever the model's service speaks.
TEST(ServerBinary, WithoutATlsLibraryItStopsWithTheLoadFailureLineFirst) {
  Machine machine;
  std::vector<std::string> env;
  // Inherited entries of both variables are dropped before new ones are added, since with two
  // entries of one name the older could be the one that is read.
  for (const std::string& entry : machine.env()) {
    if (entry.rfind("ASAN_OPTIONS=", 0) != 0 && entry.rfind("LD_PRELOAD=", 0) != 0) {
      env.push_back(entry);
    }
  }
  env.push_back(std::string("LD_PRELOAD=") + TAVIK_NO_TLS_SHIM);
  // AddressSanitizer stops a program whose runtime is not first among its libraries, and a
  // preloaded shim comes before it, so that check is switched off.
  env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  struct Case {
    int line;
    std::vector<std::string> args;
  };
  // The second case would be refused and the third reported as unknown if parsing were reached;
  // the same output for all three shows that the library is loaded before that.
  const Case cases[] = {{__LINE__, {}}, {__LINE__, {"-m", "-x"}}, {__LINE__, {"--port"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ServerProcess server(c.args, machine.work.path(), env);
    EXPECT_EQ(server.rest(), "failed to load OpenSSL\n");
    EXPECT_EQ(server.wait(), 128 + SIGABRT);
  }
}

}  // namespace
}  // namespace tavik::cmd::server
