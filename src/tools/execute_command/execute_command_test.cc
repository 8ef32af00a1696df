/*
 * Runs the tool with real shell commands in a temporary tree and checks the text and JSON of its
 * answers. Tests pass raw JSON arguments to call() or calls(), which build a job manager and the
 * tool, make the calls one after another on an event loop, and return plain outcomes once the
 * background jobs have ended. A job's output files are therefore read only after calls() has
 * returned. One test skips the shell and formats a result built by hand.
 */
#include "tools/execute_command/execute_command.h"

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "testing/runtime/held_stdin.h"
#include "testing/runtime/loop_check.h"
#include "testing/temp_tree/scoped_env.h"
#include "testing/temp_tree/temp_tree.h"
#include "testing/tool_call/processes.h"
#include "testing/tool_call/tool_call.h"

namespace tavik::tools::execute_command {
namespace {

using async::Async;
using core::json::Json;
using tavik_testing::outcome_of;
using tavik_testing::run_loop;
using tavik_testing::ScopedEnv;
using tavik_testing::TempTree;
using tavik_testing::ToolOutcome;
using tavik_testing::with_serving_manager;

class ExecuteCommandTest : public ::testing::Test {
 protected:
  // Calls in order, made by one tool around a new job manager for the tree, with its serving
  // loop beside them, which ends only when every background job they started has ended.
  std::vector<ToolOutcome> calls(const std::vector<std::string>& args) {
    std::vector<ToolOutcome> out;
    run_loop([&]() -> Async<void> {
      std::shared_ptr<job::Manager> jobs = job::Manager::new_(tree_.path());
      std::optional<tool::AgentTool> agent_tool = new_(jobs).to_agent_tool();
      co_await with_serving_manager(jobs->processes(), [&]() -> Async<void> {
        for (const std::string& a : args) {
          out.push_back(outcome_of(co_await agent_tool->call(core::json::parse(a))));
        }
        // Awaiting each job is what lets a test read its files right after this method returns;
        // otherwise the read could come before the command had written anything.
        for (const auto& [id, job] : jobs->jobs()) co_await job.process.wait();
      });
      // The jobs hold their children's waits, which belong to this loop.
      agent_tool.reset();
      jobs.reset();
    });
    return out;
  }
  // Builds a new manager for its single call, so a test that needs jobs numbered 0 and 1 hands
  // both calls to calls() together.
  ToolOutcome call(const std::string& args) { return calls({args}).front(); }

  TempTree tree_{"execute-command"};
};

// A refused argument gives a failed outcome whose text is the bare message and whose JSON pairs
// "ToolFailure" with it. An explicit null for timeout or background is refused like another wrong
// type, not taken as an absent field, and an array in place of the object is told that the command
// is missing.
TEST_F(ExecuteCommandTest, ArgumentMessages) {
  struct Case {
    int line;
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      {__LINE__, R"({})", "Error: 'command' parameters is required"},
      {__LINE__, R"({"command":7})", "Error: 'command' parameters is required"},
      {__LINE__, R"(["echo"])", "Error: 'command' parameters is required"},
      {__LINE__, R"({"command":"true","timeout":"5"})", "'timeout' must be a number"},
      {__LINE__, R"({"command":"true","timeout":null})", "'timeout' must be a number"},
      {__LINE__, R"({"command":"true","timeout":0})", "'timeout' must be a positive integer"},
      {__LINE__, R"({"command":"true","timeout":-5})", "'timeout' must be a positive integer"},
      {__LINE__, R"({"command":"true","max_output_lines":0})",
       "'max_output_lines' must be a positive integer"},
      {__LINE__, R"({"command":"true","max_output_lines":-1.5})",
       "'max_output_lines' must be a positive integer"},
      {__LINE__, R"({"command":"true","background":"yes"})", "'background' must be a boolean"},
      {__LINE__, R"({"command":"true","background":null})", "'background' must be a boolean"},
      // The first argument in the order of reading is the one reported.
      {__LINE__, R"({"command":"true","background":1,"timeout":"x"})",
       "'timeout' must be a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ToolOutcome got = call(c.args);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.text, c.message);
    EXPECT_EQ(got.json, core::json::write(Json::array({"ToolFailure", c.message})));
  }
}

// The line limit shapes only the text; the JSON keeps the output whole. With a limit of 2, the
// output "a\nb\nc\n" makes 4 pieces, so the text shows a and b and a note, while the JSON still
// has all three letters.
TEST_F(ExecuteCommandTest, ForegroundResults) {
  tree_.mkdir("sub");
  struct Case {
    int line;
    std::string args;
    std::string text;
    std::string json;
  };
  const std::string note = "\n... (truncated, try using redirection to pipe output to a file) ...";
  // The last rows pin how odd numbers are taken: 2.7 becomes 2, which the two pieces of "a\nb"
  // just fit; the string "many" falls back to 100 instead of being refused; 1e12 is held at
  // 2147483647, the largest signed 32-bit value; and a timeout of 1e300 is accepted.
  const Case cases[] = {
      {__LINE__, R"({"command":"echo hello"})",
       "Command echo hello exited with status 0.\n"
       "=== STDOUT (2 lines) ===\nhello\n\n"
       "=== STDERR (1 lines) ===\n",
       R"(["Completed",{"command":"echo hello","status":0,"stdout":"hello\n","stderr":"",)"
       R"("max_output_lines":100}])"},
      {__LINE__, R"({"command":"echo oops >&2; exit 3"})",
       "Command echo oops >&2; exit 3 exited with status 3.\n"
       "=== STDOUT (1 lines) ===\n\n"
       "=== STDERR (2 lines) ===\noops\n",
       R"(["Completed",{"command":"echo oops >&2; exit 3","status":3,"stdout":"",)"
       R"("stderr":"oops\n","max_output_lines":100}])"},
      {__LINE__, R"({"command":"printf 'a\\nb\\nc\\n'","max_output_lines":2})",
       "Command printf 'a\\nb\\nc\\n' exited with status 0.\n"
       "=== STDOUT (first 2 of 4 lines) ===\na\nb" +
           note + "\n=== STDERR (1 lines) ===\n",
       R"(["Completed",{"command":"printf 'a\\nb\\nc\\n'","status":0,"stdout":"a\nb\nc\n",)"
       R"("stderr":"","max_output_lines":2}])"},
      {__LINE__, R"({"command":"printf 'a\\nb'","max_output_lines":2.7})",
       "Command printf 'a\\nb' exited with status 0.\n"
       "=== STDOUT (2 lines) ===\na\nb\n"
       "=== STDERR (1 lines) ===\n",
       R"(["Completed",{"command":"printf 'a\\nb'","status":0,"stdout":"a\nb","stderr":"",)"
       R"("max_output_lines":2}])"},
      {__LINE__, R"({"command":"true","max_output_lines":"many","timeout":1e300})",
       "Command true exited with status 0.\n=== STDOUT (1 lines) ===\n\n=== STDERR (1 lines) ===\n",
       R"(["Completed",{"command":"true","status":0,"stdout":"","stderr":"",)"
       R"("max_output_lines":100}])"},
      {__LINE__, R"({"command":"true","max_output_lines":1e12})",
       "Command true exited with status 0.\n=== STDOUT (1 lines) ===\n\n=== STDERR (1 lines) ===\n",
       R"(["Completed",{"command":"true","status":0,"stdout":"","stderr":"",)"
       R"("max_output_lines":2147483647}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ToolOutcome got = call(c.args);
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.json, c.json);
  }
}

// A relative directory is resolved against the tree's root, an absolute one is used as it stands,
// and a value that is not a string, such as 5, leaves the command in the root instead of being
// refused.
TEST_F(ExecuteCommandTest, WorkingDirectory) {
  tree_.mkdir("sub");
  EXPECT_EQ(call(R"({"command":"pwd","working_directory":"sub"})").text,
            "Command pwd exited with status 0.\n=== STDOUT (2 lines) ===\n" + tree_.path("sub") +
                "\n\n=== STDERR (1 lines) ===\n");
  EXPECT_EQ(call(R"({"command":"pwd","working_directory":"/"})").text,
            "Command pwd exited with status 0.\n=== STDOUT (2 lines) ===\n/\n\n"
            "=== STDERR (1 lines) ===\n");
  EXPECT_EQ(call(R"({"command":"pwd","working_directory":5})").text,
            "Command pwd exited with status 0.\n=== STDOUT (2 lines) ===\n" + tree_.path() +
                "\n\n=== STDERR (1 lines) ===\n");

  // A missing directory keeps the command from starting, so there is no status to report: the
  // outcome fails, and its JSON is the error's name as a bare string, not the ToolFailure pair of
  // a refused argument.
  const ToolOutcome missing = call(R"({"command":"pwd","working_directory":"gone"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, "Failed to execute command 'pwd': OSError(\"@process.run(): " +
                              std::string("No such file or directory\")"));
  EXPECT_EQ(missing.json, R"("tarrowlang/async/os_error.OSError.OSError")");
}

// The limit ends the whole group, the shell and what it started in the background, and keeps
// the output read until then.
TEST_F(ExecuteCommandTest, TimeOutEndsTheGroupAndKeepsTheOutput) {
  const auto before = std::chrono::steady_clock::now();
  // The first sleep runs in the background of the shell and its process number goes to bg.pid; the
  // second keeps the shell itself busy past the 500 ms limit.
  const ToolOutcome got =
      call(R"({"command":"echo start; sleep 60 & echo $! > bg.pid; sleep 60","timeout":500})");
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_TRUE(got.ok);
  // Whole seconds are shown, rounded down: 500 ms reads as 0 seconds, while the JSON keeps 500.
  EXPECT_EQ(got.text,
            "Command echo start; sleep 60 & echo $! > bg.pid; sleep 60 timed out after 0 seconds.\n"
            "=== STDOUT (2 lines) ===\nstart\n\n=== STDERR (1 lines) ===\n");
  EXPECT_EQ(got.json,
            R"(["TimedOut",{"command":"echo start; sleep 60 & echo $! > bg.pid; sleep 60",)"
            R"("timeout":500,"stdout":"start\n","stderr":"","max_output_lines":100}])");
  EXPECT_LT(took, std::chrono::seconds(30)) << "the sleeps were not ended";
  // Ending only the shell would leave this sleep alive, so its end shows that the limit reached
  // the rest of the group.
  const int background = std::stoi(tree_.read("bg.pid"));
  EXPECT_TRUE(tavik_testing::ends_within(background));
}

// Output past the runner's limit is read and dropped; the text says how much of each output,
// where that output ends, and the JSON counts it.
TEST_F(ExecuteCommandTest, OutputPastTheLimitIsCountedWhereItEnds) {
  // The destructor puts the runner's own limit back on every way out of the test, so later tests
  // in the same process do not run with 1000 bytes.
  struct Limit {
    Limit() { test::set_output_limit(1000); }
    ~Limit() { test::set_output_limit(0); }
  } limit;
  const std::string a(1000, 'a'), e(1000, 'e');
  const std::string note = " were dropped; try using redirection to pipe output to a file) ...";
  struct Case {
    int line;
    std::string args;
    std::string text;
    std::string json_tail;
  };
  // First row: 1500 letters, a line feed and the END line make 1505 bytes, of which 1000 are kept
  // and 505 dropped; the 1200 on standard error lose 200. Second row: the 1000 bytes kept are 500
  // lines of y, so 501 pieces, and both the line note and the byte note appear. Third row: the
  // count is given after a time-out too.
  const Case cases[] = {
      {__LINE__,
       R"({"command":"head -c 1500 /dev/zero | tr '\\0' a; echo; echo END; )"
       R"(head -c 1200 /dev/zero | tr '\\0' e >&2"})",
       "=== STDOUT (1 lines) ===\n" + a + "\n... (505 more bytes of STDOUT" + note +
           "\n=== STDERR (1 lines) ===\n" + e + "\n... (200 more bytes of STDERR" + note,
       R"("max_output_lines":100,"stdout_dropped":505,"stderr_dropped":200}])"},
      {__LINE__, R"({"command":"yes | head -c 1500","max_output_lines":2})",
       "=== STDOUT (first 2 of 501 lines) ===\ny\ny\n... (truncated, try using redirection to "
       "pipe output to a file) ...\n... (500 more bytes of STDOUT" +
           note + "\n=== STDERR (1 lines) ===\n",
       R"("max_output_lines":2,"stdout_dropped":500}])"},
      {__LINE__, R"({"command":"head -c 1500 /dev/zero | tr '\\0' a; sleep 60","timeout":500})",
       "=== STDOUT (1 lines) ===\n" + a + "\n... (500 more bytes of STDOUT" + note +
           "\n=== STDERR (1 lines) ===\n",
       R"("max_output_lines":100,"stdout_dropped":500}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ToolOutcome got = call(c.args);
    EXPECT_TRUE(got.ok);
    const std::size_t first_line = got.text.find('\n') + 1;
    EXPECT_EQ(got.text.substr(first_line), c.text);
    EXPECT_TRUE(got.json.ends_with(c.json_tail)) << got.json.substr(got.json.size() - 100);
  }
}

// Neither a foreground command nor a job takes the server's input (under a user's shell, the
// terminal): both read /dev/null, so a command that reads its input ends at once.
TEST_F(ExecuteCommandTest, CommandsReadDevNull) {
  tavik_testing::HeldStdin held;
  // A cat left waiting on an open input would run into the 60000 ms limit, and the text would then
  // say timed out instead of exited with status 0.
  const std::vector<ToolOutcome> got =
      calls({R"({"command":"readlink /proc/self/fd/0; cat; echo end","timeout":60000})",
             R"({"command":"readlink /proc/self/fd/0 > job.txt","background":true})"});
  EXPECT_EQ(got[0].text,
            "Command readlink /proc/self/fd/0; cat; echo end exited with status 0.\n"
            "=== STDOUT (3 lines) ===\n/dev/null\nend\n\n=== STDERR (1 lines) ===\n");
  EXPECT_EQ(tree_.read("job.txt"), "/dev/null\n");
}

// Builds the result by hand, as a real run would take ten minutes. The empty Dropped leaves both
// dropped counts out of the JSON.
TEST_F(ExecuteCommandTest, TextOfTheDefaultTimeOut) {
  std::string text;
  CommandResult{CommandResult::TimedOut{"sleep 900", 600000, "", "", 100, {}}}.output(text);
  EXPECT_EQ(text,
            "Command sleep 900 timed out after 600 seconds.\n"
            "=== STDOUT (1 lines) ===\n\n=== STDERR (1 lines) ===\n");
  EXPECT_EQ(
      core::json::write(
          CommandResult{CommandResult::TimedOut{"sleep 900", 600000, "", "", 100, {}}}.to_json()),
      R"(["TimedOut",{"command":"sleep 900","timeout":600000,"stdout":"","stderr":"",)"
      R"("max_output_lines":100}])");
}

// One manager serves both calls, so the numbers are 0 and 1. The working directory does not apply
// to a job: with sub asked for, pwd still prints the tree's root. The timeout and line limit of
// the second call leave no trace in its answer.
TEST_F(ExecuteCommandTest, BackgroundJobs) {
  tree_.mkdir("sub");
  const std::vector<ToolOutcome> got =
      calls({R"({"command":"pwd","background":true,"working_directory":"sub"})",
             R"({"command":"echo two >&2","background":true,"timeout":1,"max_output_lines":1})"});
  EXPECT_TRUE(got[0].ok);
  EXPECT_EQ(got[0].text, "Command pwd started in background with Job ID 0");
  EXPECT_EQ(got[0].json, R"(["Background",{"command":"pwd","job_id":0}])");
  EXPECT_EQ(got[1].text, "Command echo two >&2 started in background with Job ID 1");
  EXPECT_EQ(tree_.read(".vornagent/jobs/0/stdout"), tree_.path() + "\n");
  EXPECT_EQ(tree_.read(".vornagent/jobs/0/stderr"), "");
  EXPECT_EQ(tree_.read(".vornagent/jobs/1/stdout"), "");
  EXPECT_EQ(tree_.read(".vornagent/jobs/1/stderr"), "two\n");
}

// A regular file named .vornagent makes the lookup of .vornagent/jobs fail with Not a directory,
// so this failure comes from the file system and not from starting a process.
TEST_F(ExecuteCommandTest, BackgroundStartFailures) {
  tree_.write(".vornagent", "a file where the directory would go");
  const ToolOutcome blocked = call(R"({"command":"echo x","background":true})");
  EXPECT_FALSE(blocked.ok);
  const std::string text =
      "Failed to start background job for command 'echo x': OSError(\"@fs.exists(): \\\"" +
      tree_.path(".vornagent/jobs") + "\\\": Not a directory\")";
  EXPECT_EQ(blocked.text, text);
  EXPECT_EQ(blocked.json, core::json::write(Json::array({"ToolFailure", text})));
}

TEST_F(ExecuteCommandTest, ShellThatCannotBeStarted) {
  // The tree holds no sh, so with PATH pointing only there the shell cannot be found.
  ScopedEnv no_path("PATH", tree_.path());
  const ToolOutcome background = call(R"({"command":"true","background":true})");
  const std::string text =
      "Failed to start background job for command 'true': "
      "OSError(\"@process.run(): No such file or directory\")";
  EXPECT_EQ(background.text, text);
  EXPECT_EQ(background.json, core::json::write(Json::array({"ToolFailure", text})));
  // The same cause gives different JSON by kind: a ToolFailure pair for the background call above,
  // the bare error name for the foreground one.
  const ToolOutcome foreground = call(R"({"command":"true"})");
  EXPECT_EQ(foreground.text,
            "Failed to execute command 'true': OSError(\"@process.run(): No such file or "
            "directory\")");
  EXPECT_EQ(foreground.json, R"("tarrowlang/async/os_error.OSError.OSError")");
}

TEST_F(ExecuteCommandTest, NoChildSeesTheModelKeys) {
  // Both variables must be set where the tests run; if they were absent, the checks below would
  // pass without proving that anything was removed.
  ASSERT_NE(std::getenv("OPENAI_API_KEY"), nullptr);
  ASSERT_NE(std::getenv("OPENROUTER_API_KEY"), nullptr);
  // A high line limit keeps the listing from being cut, since a cut could hide a key; finding
  // PATH= shows that the environment was really printed.
  const ToolOutcome got = call(R"({"command":"env","max_output_lines":100000})");
  EXPECT_NE(got.text.find("PATH="), std::string::npos);
  EXPECT_EQ(got.text.find("OPENAI_API_KEY"), std::string::npos);
  EXPECT_EQ(got.text.find("OPENROUTER_API_KEY"), std::string::npos);
  EXPECT_TRUE(call(R"({"command":"env","background":true})").ok);
  const std::string env = tree_.read(".vornagent/jobs/0/stdout");
  EXPECT_NE(env.find("PATH="), std::string::npos);
  EXPECT_EQ(env.find("OPENAI_API_KEY"), std::string::npos);
  EXPECT_EQ(env.find("OPENROUTER_API_KEY"), std::string::npos);
}

}  // namespace
}  // namespace tavik::tools::execute_command
