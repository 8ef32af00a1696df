/*
 * Runs real programs such as sh, cat and env through run, spawn and wait_for_exit, and checks what
 * the parent gets back: exit status, output, signals, environment and errors. The helpers start an
 * event loop with run_loop, fill a local result captured by reference, and return it for checks
 * made after the loop has ended. read_from_process gives a parent end to read and a target to pass
 * as the child's stdout; reading to the end finishes only once no process holds the writing side.
 * Tests that change signal actions or the environment of this process put them back before going
 * on.
 */
#include "async/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "async/internal/coroutine/cancelled.h"
#include "async/internal/coroutine/coroutine.h"
#include "async/os_error/os_error.h"
#include "async/process/redirect_to_file.h"
#include "async/with_timeout.h"
#include "testing/runtime/loop_check.h"
#include "testing/runtime/process_ended.h"

namespace async::process {
namespace {

using tavik_testing::ends_within;
using tavik_testing::run_loop;

// Runs a command with its standard output collected; returns the status and the output.
struct Outcome {
  // Stays -1 if run raises before giving a status; no exit status has that value.
  int status = -1;
  std::string out;
};

Outcome run_collecting(std::string cmd, std::vector<std::string> args, SpawnOptions options = {}) {
  Outcome outcome;
  run_loop([&]() -> Async<void> {
    // The output is read only after run has returned, so it has to fit in the pipe's buffer
    // meanwhile. A child that writes more needs a reader running beside it, as in
    // LargeOutputAndInputThroughPipes.
    auto [out, target] = read_from_process();
    options.stdout = target;
    outcome.status = co_await run(cmd, args, options);
    outcome.out = (co_await out.read_all()).text();
    out.close();
  });
  return outcome;
}

// The OSError that running the command raises: its errno and text.
std::pair<int, std::string> run_error(std::string cmd, SpawnOptions options = {}) {
  // Kept when run raises nothing, so that a comparison with an expected error fails with a
  // readable text.
  std::pair<int, std::string> got{0, "no error"};
  run_loop([&]() -> Async<void> {
    try {
      co_await run(cmd, {}, options);
    } catch (const OSError& e) {
      got = {e.errnum(), e.to_string()};
    }
  });
  return got;
}

TEST(ProcessTest, ExitStatus) {
  struct Case {
    int line;
    std::string script;
    int want;
  };
  const Case cases[] = {
      {__LINE__, "exit 0", 0},
      {__LINE__, "exit 3", 3},
      {__LINE__, "exit 255", 255},
      // Killed by a signal: 128 plus the signal's number, never 0.
      {__LINE__, "kill -KILL $$", 128 + SIGKILL},
      {__LINE__, "kill -TERM $$", 128 + SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // $$ is the shell's own pid, so the last two scripts kill the shell itself: SIGKILL is 9,
    // which gives 137.
    EXPECT_EQ(run_collecting("sh", {"-c", c.script}).status, c.want);
  }
}

TEST(ProcessTest, SignalsStartWithTheirDefaultAction) {
  // Inherited as ignored, the interrupt would not end the shell.
  struct sigaction ignore = {}, previous = {};
  // exec keeps an ignored signal ignored but resets a handler, so only SIG_IGN can show whether
  // spawn restores the default.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &previous);
  // exit 0 is reached only if the signal did not end the shell, so a missing reset shows as 0
  // instead of 130.
  int status = run_collecting("sh", {"-c", "kill -INT $$; exit 0"}).status;
  ::sigaction(SIGINT, &previous, nullptr);
  EXPECT_EQ(status, 128 + SIGINT);
}

// The signal sets of a status line of /proc ("SigBlk:\t0000000000010000"), by name.
std::map<std::string, unsigned long long> signal_sets(const std::string& status) {
  std::map<std::string, unsigned long long> sets;
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // stoull skips the tab and reads hexadecimal, and throws if no number follows the colon. Bit n
    // - 1 stands for signal n: 0000000000010000 is bit 16, signal 17.
    sets[line.substr(0, colon)] = std::stoull(line.substr(colon + 1), nullptr, 16);
  }
  return sets;
}

TEST(ProcessTest, ChildStartsWithNoSignalBlockedAndSigpipeAtItsDefault) {
  // Inherited as ignored, a write to a closed pipe would not end the child.
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  // /proc/self is the process that opens it, so grep reports its own sets, with no shell between
  // that could change them.
  const Outcome o = run_collecting("grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"});
  ::sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_EQ(o.status, 0) << o.out;
  auto sets = signal_sets(o.out);
  // Needed before the lookups below: operator[] would insert 0 for a missing name, and the checks
  // would pass.
  ASSERT_EQ(sets.size(), 2u) << o.out;
  EXPECT_EQ(sets["SigBlk"], 0u) << o.out;
  // SIGPIPE is 13, so its bit is 12. Only this bit is checked, as the child may inherit other
  // ignored signals.
  EXPECT_EQ(sets["SigIgn"] & (1ull << (SIGPIPE - 1)), 0u) << o.out;
}

// Runs the command as the leader of a group of its own, its output collected and its errors
// dropped, for at most `limit_ms`: past that the whole group is killed and the status is -1.
Outcome run_bounded(std::string cmd, std::vector<std::string> args, std::int64_t limit_ms) {
  Outcome outcome;
  run_loop([&]() -> Async<void> {
    auto [out, target] = read_from_process();
    std::shared_ptr<RedirectToFile> null = co_await redirect_to_file("/dev/null");
    const int pid = co_await spawn(
        cmd, args, {.stdout = target, .stderr = null, .new_process_group = true}, "@test.spawn()");
    std::optional<int> status = co_await async::with_timeout_opt(
        limit_ms, [pid]() { return wait_for_exit(pid, "@test.wait()"); });
    // A negative pid addresses the whole group, whose id is the leader's pid. The kill has to come
    // before read_all, which would otherwise wait for any member that still holds the pipe open.
    if (!status) ::kill(-pid, SIGKILL);
    outcome.status = status.value_or(-1);
    outcome.out = (co_await out.read_all()).text();
    out.close();
  });
  return outcome;
}

TEST(ProcessTest, AWriterIntoAClosedPipeEnds) {
  // head leaves after one line, and the next echo then ends the loop by SIGPIPE. With the signal
  // ignored the loop would go on and the limit would give -1. The shell reports the status of
  // head, the last command of the pipeline, hence 0.
  const Outcome o = run_bounded("sh", {"-c", "while :; do echo y; done | head -n 1"}, 20'000);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "y\n");
}

TEST(ProcessTest, CommandIsFoundOnPathOrUsedAsGiven) {
  EXPECT_EQ(run_collecting("echo", {"a", "b c"}).out, "a b c\n");
  // With nothing after the script, $0 is the name the shell was started under, so this shows the
  // path arriving unchanged as argv[0].
  EXPECT_EQ(run_collecting("/bin/sh", {"-c", "echo $0"}).out, "/bin/sh\n");
}

TEST(ProcessTest, UnknownCommandRaisesAndReleasesThePipes) {
  std::pair<int, std::string> got{0, ""};
  // Not empty at first, so that an empty result proves the read took place.
  std::string out = "unread";
  bool input_closed = false;
  run_loop([&]() -> Async<void> {
    auto [out_end, target] = read_from_process();
    auto [source, in_end] = write_to_process();
    try {
      co_await run("no-such-command-here", {}, {.stdin = source, .stdout = target});
    } catch (const OSError& e) {
      got = {e.errnum(), e.to_string()};
    }
    // Both child ends are closed in the parent: the output pipe ends, the input pipe breaks.
    out = (co_await out_end.read_all()).text();
    // One byte would fit in the pipe's buffer, so this write fails only if no copy of the reading
    // end is left open.
    try {
      co_await in_end.write("x");
    } catch (const OSError& e) {
      input_closed = e.errnum() == EPIPE;
    }
    out_end.close();
    in_end.close();
  });
  EXPECT_EQ(got,
            std::make_pair(ENOENT,
                           std::string("OSError(\"@process.run(): No such file or directory\")")));
  EXPECT_EQ(out, "");
  EXPECT_TRUE(input_closed);
}

TEST(ProcessTest, LargeOutputAndInputThroughPipes) {
  std::string sent;
  // 1 MiB, more than a pipe holds by default. As 7 and 26 share no factor, the text runs through
  // all letters before it repeats: a, h, o, v, c and so on.
  for (std::size_t i = 0; i < (1u << 20); ++i) sent.push_back(static_cast<char>('a' + i * 7 % 26));
  std::string received;
  int status = -1;
  run_loop([&]() -> Async<void> {
    auto [out, target] = read_from_process();
    auto [source, in] = write_to_process();
    // Feeding and draining have to run beside the child: cat stops reading once its output pipe is
    // full, so writing everything before reading would block both sides.
    auto feeder = internal::coroutine::spawn([&in = in, &sent]() -> Async<void> {
      co_await in.write(sent);
      // Gives cat its end of input; without it cat would never exit and run would not return.
      in.close();
    });
    auto drainer = internal::coroutine::spawn([&out = out, &received]() -> Async<void> {
      received = (co_await out.read_all()).text();
      out.close();
    });
    status = co_await run("cat", {}, {.stdin = source, .stdout = target});
    // Both coroutines hold references to locals of this body, so they must finish before it does.
    co_await feeder->wait();
    co_await drainer->wait();
  });
  EXPECT_EQ(status, 0);
  // Compared as a bool to keep two strings of 1 MiB out of a failure message.
  EXPECT_TRUE(received == sent);
}

TEST(ProcessTest, EnvironmentOverrideWins) {
  ASSERT_NE(std::getenv("PATH"), nullptr);
  // printf adds no newline, so the count from grep follows the path directly: the final 1 means a
  // single PATH entry.
  Outcome o = run_collecting("sh", {"-c", "printf %s \"$PATH\"; env | grep -c '^PATH='"},
                             {.env = {{"PATH", "/override:/usr/bin:/bin"}}});
  EXPECT_EQ(o.out, "/override:/usr/bin:/bin1\n");
}

TEST(ProcessTest, EnvironmentWithoutInheritance) {
  struct Case {
    int line;
    Environment env;
    std::string want;
  };
  // B is given before A but expected after it: the child gets its entries sorted by name.
  const Case cases[] = {
      {__LINE__, {}, ""},
      {__LINE__, {{"B", "2"}, {"A", "1"}}, "A=1\nB=2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(run_collecting("/usr/bin/env", {}, {.env = c.env, .inherit_env = false}).out, c.want);
  }
}

TEST(ProcessTest, InheritsTheStartUpEnvironment) {
  ASSERT_FALSE(startup_environment().empty());
  // A change made now reaches no child.
  ::setenv("ASYNC_PROCESS_TEST_LATE", "1", 1);
  Outcome o = run_collecting("sh", {"-c", "printf '%s|%s' \"$PATH\" \"$ASYNC_PROCESS_TEST_LATE\""});
  ::unsetenv("ASYNC_PROCESS_TEST_LATE");
  EXPECT_EQ(o.out, std::string(std::getenv("PATH")) + "|");
}

TEST(ProcessTest, RemovedNamesAreLeftOutOfTheInheritedEnvironment) {
  // A one-line variable this process started with, other than PATH, which finds the programs.
  std::string name, inherited;
  for (const std::string& entry : startup_environment()) {
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0 || entry.compare(0, eq, "PATH") == 0) continue;
    // The output of env is searched line by line below, which a value with a newline would break.
    if (entry.find('\n') != std::string::npos) continue;
    name = entry.substr(0, eq);
    inherited = entry;
    break;
  }
  ASSERT_FALSE(name.empty()) << "the test process started without environment variables";
  struct Case {
    int line;
    SpawnOptions options;
    // How often an entry of the name appears, and the one expected when it does.
    int count;
    std::string entry;
  };
  const Case cases[] = {
      {__LINE__, {}, 1, inherited},
      {__LINE__, {.env_remove = {name}}, 0, ""},
      {__LINE__, {.env_remove = {"ASYNC_PROCESS_TEST_NEVER_SET", name}}, 0, ""},
      // A given entry is not inherited, so removing the name keeps it.
      {__LINE__, {.env = {{name, "given"}}, .env_remove = {name}}, 1, name + "=given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Outcome o = run_collecting("env", {}, c.options);
    ASSERT_EQ(o.status, 0);
    int count = 0;
    std::string found;
    std::istringstream lines(o.out);
    for (std::string line; std::getline(lines, line);) {
      // The "=" is part of the comparison, so a longer name that starts with this one does not
      // count.
      if (line.compare(0, name.size() + 1, name + "=") != 0) continue;
      ++count;
      found = line;
    }
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(found, c.entry);
    // The newline put in front lets the first line match too, while a name such as MANPATH does
    // not.
    EXPECT_NE(("\n" + o.out).find("\nPATH="), std::string::npos);
  }
}

TEST(ProcessTest, WorkingDirectory) {
  char pattern[] = "/tmp/process_test.XXXXXX";
  // mkdtemp writes the chosen name into its argument, which is why the pattern is a writable
  // array.
  std::string dir = ::mkdtemp(pattern);
  EXPECT_EQ(run_collecting("pwd", {}, {.cwd = dir}).out, dir + "\n");
  std::filesystem::remove_all(dir);
  // pwd itself still exists, so this ENOENT comes from the missing directory.
  EXPECT_EQ(run_error("pwd", {.cwd = dir}),
            std::make_pair(ENOENT,
                           std::string("OSError(\"@process.run(): No such file or directory\")")));
}

// Whether `pid` is gone entirely (exited and reaped), waiting up to a generous bound.
bool eventually_gone(int pid) {
  for (int i = 0; i < 3000; ++i) {
    // Signal 0 only asks whether the pid exists. A child that has exited but is not reaped still
    // does, so ESRCH proves both; 3000 tries of 10 ms make 30 seconds.
    if (::kill(pid, 0) < 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ProcessTest, CancellationTerminatesAndReapsTheChild) {
  bool cancelled = false;
  int pid = 0;
  run_loop([&]() -> Async<void> {
    auto [out, target] = read_from_process();
    auto runner = internal::coroutine::spawn([&, target = target]() -> Async<void> {
      try {
        // exec keeps the pid, so the number printed by the shell is that of the sleep to be ended.
        co_await run("sh", {"-c", "echo $$; exec sleep 100"}, {.stdout = target});
      } catch (const Cancelled&) {
        cancelled = true;
      }
    });
    // Waiting for the pid line makes sure the child is running before the cancellation.
    pid = std::stoi(*co_await out.read_until("\n"));
    runner->cancel();
    co_await runner->wait();
    // The pipe ends when the terminated child's copy of it goes.
    co_await out.read_all();
    out.close();
  });
  EXPECT_TRUE(cancelled);
  // A pid of 0 would make kill address the test's own process group.
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(eventually_gone(pid));
}

TEST(ProcessTest, CancellationEndsTheWholeGroupOfAChildThatLeadsOne) {
  struct Case {
    int line;
    bool new_process_group;
    bool grandchild_ends;
  };
  const Case cases[] = {{__LINE__, true, true}, {__LINE__, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    int child = 0, grandchild = 0;
    run_loop([&]() -> Async<void> {
      auto [out, target] = read_from_process();
      child = co_await spawn("sh", {"-c", "sleep 100 & echo $!; wait"},
                             {.stdout = target, .new_process_group = c.new_process_group},
                             "@test.spawn()");
      auto waiter = internal::coroutine::spawn(
          [pid = child]() -> Async<void> { co_await wait_for_exit(pid, "@test.wait()"); });
      grandchild = std::stoi(*co_await out.read_until("\n"));
      waiter->cancel();
      EXPECT_THROW(co_await waiter->wait(), Cancelled);
      // Closed without reading to the end: in the second case the grandchild still holds the pipe,
      // and read_all would wait for its sleep.
      out.close();
    });
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(eventually_gone(child));
    if (c.grandchild_ends) {
      EXPECT_TRUE(ends_within(grandchild));
    } else {
      EXPECT_EQ(::kill(grandchild, 0), 0) << "outside the child's group it is left alone";
      ::kill(grandchild, SIGKILL);
      EXPECT_TRUE(ends_within(grandchild));
    }
  }
}

TEST(ProcessTest, SpawnAloneLeavesTheChildToTheCaller) {
  int pid = 0;
  run_loop([&]() -> Async<void> {
    pid = co_await spawn("sh", {"-c", "exit 7"}, {}, "@test.spawn()");
    co_return;
  });
  int status = 0;
  // waitpid returns the pid only for a child not yet reaped, so neither spawn nor the end of the
  // loop has collected it.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(ProcessTest, AfterSpawnClosesOnce) {
  run_loop([&]() -> Async<void> {
    auto [out, target] = read_from_process();
    auto [source, in] = write_to_process();
    int target_fd = target->fd();
    target->after_spawn();
    // F_GETFD fails on a closed descriptor. The second call must not close again, since the number
    // could belong to another file by then.
    EXPECT_EQ(::fcntl(target_fd, F_GETFD), -1);
    target->after_spawn();
    source->after_spawn();
    source->after_spawn();
    out.close();
    in.close();
    co_return;
  });
}

}  // namespace
}  // namespace async::process
