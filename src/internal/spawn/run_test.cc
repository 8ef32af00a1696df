/*
 * Runs real children such as `sh`, `cat` and `env` through `spawn` and checks the status, output,
 * dropped counts, environment and errors that come back. `run_loop` drives the runs, and a result
 * or caught exception is copied to a local outside the coroutine and checked afterwards, as
 * gtest's ASSERT macros use a plain `return`, which a coroutine cannot contain. Scripts that leave
 * a process behind print or save its `$!`, which tells the test whom to look for. Timing is real:
 * limits of 100 or 200 ms must pass while a child sleeps for seconds, and the long ones only bound
 * a hang.
 */
#include "internal/spawn/run.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "async/os_error/os_error.h"
#include "async/process/process.h"
#include "async/timeout_error.h"
#include "async/with_timeout.h"
#include "testing/runtime/held_stdin.h"
#include "testing/runtime/loop_check.h"
#include "testing/runtime/process_ended.h"

namespace tavik::internal::spawn {
namespace {

using async::OSError;
using tavik_testing::ends_within;
using tavik_testing::has_ended;
using tavik_testing::run_loop;

CompletedProcess run_sh(const std::string& script, std::optional<std::string> input = {},
                        std::optional<std::int64_t> timeout = {},
                        std::optional<std::map<std::string, std::string>> env = {}) {
  CompletedProcess result;
  run_loop([&]() -> Async<void> {
    result = co_await spawn("sh", {"-c", script}, std::nullopt, env, input, timeout);
  });
  return result;
}

// The TimedOut a timed run raises.
std::optional<TimedOut> timed_out_of(const std::string& script, std::int64_t timeout) {
  // Stays empty when the run ends within its limit, so callers assert `has_value()` before
  // dereferencing.
  std::optional<TimedOut> got;
  run_loop([&]() -> Async<void> {
    try {
      co_await spawn("sh", {"-c", script}, std::nullopt, std::nullopt, std::nullopt, timeout);
    } catch (const TimedOut& e) {
      got = e;
    }
  });
  return got;
}

// The scripts print `$!` first. Without a newline `find` gives npos and the whole text is parsed;
// text that does not start with a number makes `std::stoi` throw.
int first_line_as_pid(const std::string& text) {
  return std::stoi(text.substr(0, text.find('\n')));
}

TEST(Spawn, NonZeroStatusIsAResult) {
  const CompletedProcess p = run_sh("exit 3");
  EXPECT_EQ(p.exec, "sh");
  EXPECT_EQ(p.args, (std::vector<std::string>{"-c", "exit 3"}));
  EXPECT_EQ(p.status, 3);
  EXPECT_EQ(p.stdout, "");
  EXPECT_EQ(p.stderr, "");
  EXPECT_GE(p.elapsed, 0);
  EXPECT_FALSE(p.timeout.has_value());
  EXPECT_FALSE(p.to_json().contains("timeout"));
  try {
    p.check();
    ADD_FAILURE() << "no error";
  } catch (const Failed& f) {
    EXPECT_EQ(f.to_string(), "Process \"sh\" \"-c\" \"exit 3\" failed with status 3.\n");
  }
}

TEST(Spawn, ReadsBothOutputsWhole) {
  // One MiB is more than a pipe holds by default, so the run completes only if stdout is read
  // while the child writes.
  const CompletedProcess p =
      run_sh("head -c 1048576 /dev/zero | tr '\\0' x; echo line >&2; printf 'a\\377b' >&2");
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.stdout, std::string(1048576, 'x'));
  // The octal 377 is byte 0xFF, which is never valid UTF-8 and decodes to U+FFFD, the bytes EF BF
  // BD. The literal is split because `\xBD` would otherwise take the following `b` as another hex
  // digit.
  EXPECT_EQ(p.stderr,
            "line\na\xEF\xBF\xBD"
            "b");
}

TEST(Spawn, InputReachesTheChildWhichSeesItsEnd) {
  CompletedProcess p;
  run_loop([&]() -> Async<void> {
    // `cat` exits only at the end of its input, so a finished run also shows that `feed` closed
    // the pipe.
    p = co_await spawn("cat", {}, std::nullopt, std::nullopt, "h\xC3\xA9llo\nworld");
  });
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.stdout, "h\xC3\xA9llo\nworld");
  CompletedProcess timed;
  run_loop([&]() -> Async<void> {
    // With a limit `spawn` takes its other branch, where writing the input must finish before the
    // deadline too.
    timed = co_await spawn("cat", {}, std::nullopt, std::nullopt, "abc", 60'000);
  });
  EXPECT_EQ(timed.stdout, "abc");
  EXPECT_EQ(timed.timeout, 60'000);
}

// The runner's own input is nobody's to take: without input of its own a child reads /dev/null,
// even when the runner's input is a terminal that never ends.
TEST(Spawn, WithoutInputTheChildReadsDevNull) {
  tavik_testing::HeldStdin held;
  // Should `cat` wait for input, the 60 s limit turns the hang into a `TimedOut`.
  EXPECT_EQ(run_sh("readlink /proc/self/fd/0; cat; echo end", {}, 60'000).stdout,
            "/dev/null\nend\n");
  EXPECT_EQ(run_sh("readlink /proc/self/fd/0").stdout, "/dev/null\n");
  EXPECT_EQ(run_sh("cat", "given").stdout, "given");
}

TEST(Spawn, EnvironmentAndWorkingDirectory) {
  ::setenv("TAVIK_SPAWN_TEST", "inherited", 1);
  const CompletedProcess p =
      run_sh("echo $TAVIK_SPAWN_TEST $OTHER", {}, {},
             std::map<std::string, std::string>{{"TAVIK_SPAWN_TEST", "given"}, {"OTHER", "x"}});
  EXPECT_EQ(p.stdout, "given x\n");
  CompletedProcess in_root;
  run_loop([&]() -> Async<void> { in_root = co_await spawn("pwd", {}, "/"); });
  EXPECT_EQ(in_root.stdout, "/\n");
}

// A variable this process started with, other than PATH (which finds the programs).
std::string some_startup_variable() {
  for (const std::string& entry : async::process::startup_environment()) {
    const std::string name = entry.substr(0, entry.find('='));
    // PATH has to stay, since the test removes the returned variable and still looks up `env` by
    // name.
    if (name != "PATH" && !name.empty()) return name;
  }
  ADD_FAILURE() << "the test process started without environment variables";
  // ADD_FAILURE does not leave the function, so a name must still be returned.
  return "HOME";
}

TEST(Spawn, RemovedVariablesAreAbsentInTheChild) {
  const std::string name = some_startup_variable();
  CompletedProcess kept, removed;
  run_loop([&]() -> Async<void> {
    kept = co_await spawn("env", {});
    // The second name shows that removing a variable that is not set does no harm.
    removed = co_await spawn("env", {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                             {name, "TAVIK_NEVER_SET"});
  });
  // The added newline lets the first line match as well, and ties the name to a line start: a
  // search for `HOME=` alone would also hit `OLDHOME=`.
  EXPECT_NE(("\n" + kept.stdout).find("\n" + name + "="), std::string::npos);
  EXPECT_EQ(("\n" + removed.stdout).find("\n" + name + "="), std::string::npos);
  EXPECT_NE(removed.stdout.find("PATH="), std::string::npos);
}

TEST(Spawn, AWriterIntoAClosedPipeEnds) {
  // Were SIGPIPE blocked in the child, the loop would spin until the limit, writing errors.
  const CompletedProcess p = run_sh("while :; do echo y; done | head -n 1", {}, 20'000);
  // A pipeline's status is that of its last command, here `head`, so the loop's death by SIGPIPE
  // does not show.
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.stdout, "y\n");
  EXPECT_EQ(p.stderr, "");
}

TEST(Spawn, ARunWithoutALimitDoesNotWaitForWhatTheChildLeftRunning) {
  struct Case {
    int line;
    std::string script;
    std::optional<std::string> input;
  };
  // A shell without job control gives background commands /dev/null as input, so the second script
  // first copies the pipe to descriptor 3, which `sleep` inherits. Its 1 MiB of input exceeds a
  // pipe's default capacity, so the feeder stays blocked until `spawn` cancels it.
  const Case cases[] = {
      // The background process holds both outputs.
      {__LINE__, "sleep 100 & echo $!; echo more >&2", std::nullopt},
      // ... and the input, which it never reads, so the input cannot be written whole.
      {__LINE__, "exec 3<&0; sleep 100 & echo $!; echo more >&2", std::string(1 << 20, 'i')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CompletedProcess p;
    bool timed_out = false;
    run_loop([&]() -> Async<void> {
      try {
        // This outer limit is the test's own. It is far above the 500 ms drain after the exit and
        // far below the 100 s sleep, so it trips only if the run waits for `sleep`.
        co_await async::with_timeout(10'000, [&]() -> Async<void> {
          p = co_await spawn("sh", {"-c", c.script}, std::nullopt, std::nullopt, c.input);
        });
      } catch (const async::TimeoutError&) {
        timed_out = true;
      }
    });
    // Must stop here on a time-out: `p` would hold no output, and parsing the pid would throw.
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.stderr, "more\n");
    const int background = first_line_as_pid(p.stdout);
    // Left as the command left it.
    EXPECT_FALSE(has_ended(background));
    ::kill(background, SIGKILL);
  }
}

TEST(Spawn, OutputPastTheLimitIsDrainedAndCounted) {
  CompletedProcess p;
  run_loop([&]() -> Async<void> {
    // Far more than a pipe holds past the limit: the child would block if nobody read it.
    p = co_await spawn("sh", {"-c", "head -c 1048576 /dev/zero | tr '\\0' x; echo err >&2"},
                       std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, 1000);
  });
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.stdout, std::string(1000, 'x'));
  // 1,048,576 bytes written less 1,000 kept leaves 1,047,576 dropped. The cap is per stream, so
  // the four bytes on stderr are untouched.
  EXPECT_EQ(p.stdout_dropped, 1048576 - 1000);
  EXPECT_EQ(p.stderr, "err\n");
  EXPECT_EQ(p.stderr_dropped, 0);
  const nlohmann::ordered_json json = p.to_json();
  EXPECT_EQ(json["stdout_dropped"], 1048576 - 1000);
  EXPECT_FALSE(json.contains("stderr_dropped"));
  // Within the limit the JSON form has neither key.
  EXPECT_FALSE(run_sh("echo hi").to_json().contains("stdout_dropped"));

  std::optional<TimedOut> t;
  run_loop([&]() -> Async<void> {
    try {
      co_await spawn("sh", {"-c", "echo 0123456789 >&2; sleep 10"}, std::nullopt, std::nullopt,
                     std::nullopt, 100, {}, 4);
    } catch (const TimedOut& e) {
      t = e;
    }
  });
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->stderr(), "0123");
  // `echo` writes ten digits and a newline, 11 bytes; the cap of 4 keeps `0123` and drops 7.
  EXPECT_EQ(t->stderr_dropped(), 7);
  EXPECT_EQ(t->stdout_dropped(), 0);
}

TEST(Spawn, StartFailuresAreOSErrors) {
  struct Case {
    int line;
    std::string exec;
    std::optional<std::string> cwd;
  };
  // The cases are a failed PATH search, a missing absolute path, and a valid program with a
  // missing working directory; all must report ENOENT.
  const Case cases[] = {
      {__LINE__, "no-such-program-here", std::nullopt},
      {__LINE__, "/no/such/program", std::nullopt},
      {__LINE__, "true", "/no/such/directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A start that raises nothing leaves the zero here and fails the comparison.
    std::pair<int, std::string> got{0, ""};
    run_loop([&]() -> Async<void> {
      try {
        co_await spawn(c.exec, {}, c.cwd);
      } catch (const OSError& e) {
        got = {e.errnum(), e.to_string()};
      }
    });
    EXPECT_EQ(got, std::make_pair(ENOENT, std::string("OSError(\"@process.run(): No such file or "
                                                      "directory\")")));
  }
}

TEST(Spawn, ARunWithinItsLimitKeepsTheLimit) {
  const CompletedProcess p = run_sh("echo done", {}, 60'000);
  EXPECT_EQ(p.stdout, "done\n");
  EXPECT_EQ(p.timeout, 60'000);
  EXPECT_EQ(p.to_json()["timeout"], 60'000);
}

TEST(Spawn, TimeLimitTerminatesTheChildAndKeepsItsOutput) {
  // The shell sits in `wait`, which a trapped signal interrupts, so the trap runs promptly.
  // `terminated` is written only after the limit has passed, which shows that output is still
  // collected while the group is being ended.
  const std::optional<TimedOut> t =
      timed_out_of("trap 'echo terminated; exit 1' TERM; echo started; sleep 10 & wait", 100);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->timeout(), 100);
  EXPECT_EQ(t->stdout(), "started\nterminated\n");
  EXPECT_EQ(t->stderr(), "");
}

TEST(Spawn, TimeLimitEndsAGrandchildHoldingThePipe) {
  struct Case {
    int line;
    std::string script;
  };
  // In the first case the exit comes in time but the outputs never end, so the limit passes during
  // `outputs_within`. In the second, `sleep` inherits the ignored SIGTERM from the shell.
  const Case cases[] = {
      // The shell exits at once; its background child keeps both outputs open.
      {__LINE__, "sleep 30 & echo $!"},
      // The shell waits; the grandchild ignores SIGTERM and needs the SIGKILL.
      {__LINE__, "trap '' TERM; sleep 30 & echo $!; wait"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<TimedOut> t = timed_out_of(c.script, 200);
    ASSERT_TRUE(t.has_value());
    const int grandchild = first_line_as_pid(t->stdout());
    EXPECT_TRUE(ends_within(grandchild));
  }
}

TEST(Spawn, TimeLimitDoesNotWaitForAProcessThatLeftTheGroup) {
  // `setsid` moves `sleep` to a new session and so out of the signalled group, while it still
  // holds both pipes. The run gives up on them after the 500 ms drain.
  const std::optional<TimedOut> t = timed_out_of("setsid sleep 30 & echo $!; wait", 200);
  ASSERT_TRUE(t.has_value());
  const int escaped = std::stoi(t->stdout());
  // The process of another group is none of the runner's business; it is ended here.
  EXPECT_FALSE(has_ended(escaped));
  ::kill(escaped, SIGKILL);
}

TEST(Spawn, CancellingTheCallerEndsTheGroup) {
  // A cancelled `spawn` returns no output to read the pid from, so the script saves it in a file,
  // named by this process's pid to keep parallel runs apart.
  auto pid_file = std::string("/tmp/spawn_cancel_test.") + std::to_string(::getpid());
  bool timed_out = false;
  run_loop([&]() -> Async<void> {
    try {
      // `spawn` gets no limit of its own: the cancellation destroys its `ChildGuard`, whose
      // destructor ends the group in the background.
      co_await async::with_timeout(200, [&]() -> Async<void> {
        co_await spawn("sh", {"-c", "sleep 30 & echo $! > " + pid_file + "; wait"});
      });
    } catch (const async::TimeoutError&) {
      timed_out = true;
    }
  });
  EXPECT_TRUE(timed_out);
  std::ifstream in(pid_file);
  // Remains 0 if the file was never written, which the assertion below catches.
  int grandchild = 0;
  in >> grandchild;
  // Removed before the assertion, so a failure leaves no file behind.
  std::remove(pid_file.c_str());
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(ends_within(grandchild));
}

}  // namespace
}  // namespace tavik::internal::spawn
