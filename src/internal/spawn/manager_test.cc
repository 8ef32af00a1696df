/*
 * Runs the manager against real children (shells, `env`, `readlink`, `sleep`) and checks what
 * reaches files, buffers and callbacks, and which request an error belongs to. Usually the serving
 * loop runs in a task group beside the test's body, which spawns and waits; results go into locals
 * declared outside the loop and are mainly checked once it has ended. A child's exit and the end
 * of its piped output are separate events, because a collector coroutine does the reading.
 */
#include "internal/spawn/manager.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "async/internal/coroutine/coroutine.h"
#include "async/internal/event_loop/event_loop.h"
#include "async/os_error/os_error.h"
#include "async/process/process.h"
#include "async/with_timeout.h"
#include "testing/fifo/fifo.h"
#include "testing/runtime/held_stdin.h"
#include "testing/runtime/loop_check.h"
#include "testing/runtime/process_ended.h"
#include "testing/temp_tree/temp_tree.h"

namespace tavik::internal::spawn {
namespace {

using async::OSError;
using async::TaskGroup;
using async::with_task_group;
using tavik_testing::ends_within;
using tavik_testing::run_loop;

class ManagerTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return tree_.path(name); }
  void put(const std::string& name, const std::string& text) const { tree_.write(name, text); }
  std::string contents(const std::string& name) const { return tree_.read(name); }

  // Must stay declared before `dir_`, whose initializer asks it for the path.
  tavik_testing::TempTree tree_{"spawn_manager_test"};
  const std::string dir_ = tree_.path();
};

// Runs body with the manager's serving loop beside it; the loop is cancelled when body ends.
template <class F>
void with_serving_manager(Manager& m, F body) {
  run_loop([&]() -> Async<void> {
    co_await with_task_group<void>([&](TaskGroup<void>& g) -> Async<void> {
      // `start` never returns normally, so a group that waited for it would never finish;
      // `no_wait` lets the end of the body end the group.
      g.spawn_bg([&m]() { return m.start(); }, /*no_wait=*/true);
      co_await body();
    });
  });
}

// Waits (in the loop) until the condition holds; the test's own time limit bounds it.
template <class F>
Async<void> until(F condition) {
  while (!condition()) co_await async::internal::event_loop::sleep(5);
}

TEST(Pid, TextEqualityAndHash) {
  EXPECT_EQ(Pid{1}.output(), "1");
  EXPECT_EQ(Pid{0}.output(), "0");
  EXPECT_EQ(Pid{7}, Pid{7});
  EXPECT_FALSE(Pid{7} == Pid{8});
  EXPECT_EQ(PidHash()(Pid{7}), PidHash()(Pid{7}));
  EXPECT_EQ(Pid{7}.hash_combine(3), Pid{7}.hash_combine(3));
}

TEST_F(ManagerTest, PidsCountEveryRequestAndAMissingFileFailsOnlyItsOwn) {
  Manager m(dir_);
  // The file is created first because opening an output file does not create it, as the request
  // for "missing" shows.
  put("out", "");
  std::pair<int, std::string> failure;
  std::vector<std::string> pids;
  int status = -1;
  with_serving_manager(m, [&]() -> Async<void> {
    try {
      co_await m.spawn("true", {}, Redirect::Inherit{}, Redirect::File{path("missing")});
    } catch (const OSError& e) {
      failure = {e.errnum(), e.to_string()};
    }
    Process p = co_await m.spawn("sh", {"-c", "echo served"}, Redirect::Inherit{},
                                 Redirect::File{path("out")});
    pids.push_back(p.pid.output());
    status = co_await p.wait();
  });
  EXPECT_EQ(failure, std::make_pair(ENOENT, "OSError(\"@fs.open(): \\\"" + path("missing") +
                                                "\\\": No such file or directory\")"));
  // The failed request used up number 0, so the served child is 1 and the counter stands at 2.
  EXPECT_EQ(pids, (std::vector<std::string>{"1"}));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(contents("out"), "served\n");
  EXPECT_EQ(m.counter(), 2);
}

// A FIFO that nobody reads in an output file's place fails its request at once; it does not
// hold the loop until a reader comes.
TEST_F(ManagerTest, AFifoNobodyReadsFailsOnlyItsOwnRequest) {
  tavik_testing::Fifos fifos({path("fifo")});
  put("out", "");
  Manager m(dir_);
  int failure = 0;
  with_serving_manager(m, [&]() -> Async<void> {
    try {
      co_await m.spawn("true", {}, Redirect::Inherit{}, Redirect::File{path("fifo")});
    } catch (const OSError& e) {
      failure = e.errnum();
    }
    Process p = co_await m.spawn("sh", {"-c", "echo served"}, Redirect::Inherit{},
                                 Redirect::File{path("out")});
    co_await p.wait();
  });
  // ENXIO is what a non-blocking open for writing reports on a FIFO without a reader; a blocking
  // open would have stalled the loop, and the second request with it.
  EXPECT_EQ(failure, ENXIO);
  EXPECT_EQ(contents("out"), "served\n");
}

TEST_F(ManagerTest, SpawnWaitsUntilTheLoopServes) {
  Manager m(dir_);
  bool answered = false;
  int status = -1;
  run_loop([&]() -> Async<void> {
    co_await with_task_group<void>([&](TaskGroup<void>& g) -> Async<void> {
      async::Task<void> asking = g.spawn([&]() -> Async<void> {
        Process p = co_await m.spawn("true", {});
        answered = true;
        status = co_await p.wait();
      });
      // Gives the asking coroutine turns in which to put its request. With no loop running, the
      // request can only sit in the queue, so one is counted and none answered.
      for (int i = 0; i < 10; ++i) co_await async::internal::coroutine::pause();
      EXPECT_FALSE(answered);
      EXPECT_EQ(m.queued(), 1u);
      g.spawn_bg([&m]() { return m.start(); }, /*no_wait=*/true);
      co_await asking.wait();
    });
  });
  EXPECT_TRUE(answered);
  EXPECT_EQ(status, 0);
}

TEST_F(ManagerTest, FileOutputsGoToTheirFilesFromTheStart) {
  Manager m(dir_);
  put("stdout", "");
  // The child's "to-err\n" is 7 bytes long, so it covers "0123456" and leaves everything from the
  // 7 on.
  put("stderr", "0123456789 earlier contents");
  int status = -1;
  with_serving_manager(m, [&]() -> Async<void> {
    Process p = co_await m.spawn("sh", {"-c", "echo to-out; echo to-err >&2; exit 3"},
                                 Redirect::File{path("stderr")}, Redirect::File{path("stdout")});
    status = co_await p.wait();
    // The waiting coroutine fills this cell before it returns, so the cell is set by the time
    // `wait` hands over the status.
    EXPECT_EQ(*p.exit_status, 3);
  });
  EXPECT_EQ(status, 3);
  EXPECT_EQ(contents("stdout"), "to-out\n");
  // Neither truncated nor appended to: the child writes over the start.
  EXPECT_EQ(contents("stderr"), "to-err\n789 earlier contents");
}

TEST_F(ManagerTest, RemovedVariablesAreAbsentInTheChild) {
  std::string name;
  // Looks for a variable to remove. PATH is passed over because a program named without a "/",
  // like `env` here, is searched on it.
  for (const std::string& entry : async::process::startup_environment()) {
    name = entry.substr(0, entry.find('='));
    if (name != "PATH" && !name.empty()) break;
  }
  ASSERT_FALSE(name.empty());
  put("kept", "");
  put("removed", "");
  Manager m(dir_);
  with_serving_manager(m, [&]() -> Async<void> {
    Process kept = co_await m.spawn("env", {}, Redirect::Discard{}, Redirect::File{path("kept")});
    co_await kept.wait();
    Process removed =
        co_await m.spawn("env", {}, Redirect::Discard{}, Redirect::File{path("removed")},
                         std::nullopt, SpawnSettings{.env_remove = {name}});
    co_await removed.wait();
  });
  // The added newline lets a variable on the first line match like the others. Together with the
  // "=" it pins the whole name, so a longer name that merely contains this one does not count.
  EXPECT_NE(("\n" + contents("kept")).find("\n" + name + "="), std::string::npos);
  EXPECT_EQ(("\n" + contents("removed")).find("\n" + name + "="), std::string::npos);
}

// Asked to, the manager gives a child /dev/null to read instead of its own process's input.
TEST_F(ManagerTest, AChildCanBeGivenDevNullAsItsInput) {
  tavik_testing::HeldStdin held;
  Manager m(dir_);
  auto given = std::make_shared<Buffer>();
  auto shared = std::make_shared<Buffer>();
  with_serving_manager(m, [&]() -> Async<void> {
    Process p =
        co_await m.spawn("readlink", {"/proc/self/fd/0"}, Redirect::Discard{},
                         Redirect::Buffer{given}, std::nullopt, SpawnSettings{.stdin_null = true});
    co_await p.wait();
    Process q = co_await m.spawn("readlink", {"/proc/self/fd/0"}, Redirect::Discard{},
                                 Redirect::Buffer{shared});
    co_await q.wait();
  });
  // `readlink` names whatever its own descriptor 0 is open on: /dev/null for the first child, and
  // for the second the pipe that is this process's input while `held` lives.
  EXPECT_EQ(given->text(), "/dev/null\n");
  EXPECT_TRUE(shared->text().starts_with("pipe:")) << shared->text();
}

TEST_F(ManagerTest, ABufferCollectsChunksInOrder) {
  Manager m(dir_);
  auto buffer = std::make_shared<Buffer>();
  auto errors = std::make_shared<Buffer>();
  with_serving_manager(m, [&]() -> Async<void> {
    Process p =
        co_await m.spawn("sh", {"-c", "head -c 3000 /dev/zero | tr '\\0' y; printf '\\377'"},
                         Redirect::Buffer{errors}, Redirect::Buffer{buffer});
    EXPECT_EQ(co_await p.wait(), 0);
    EXPECT_EQ(std::get<Redirect::Buffer>(p.stdout.variant()).buffer, buffer);
    // The exit may be seen before the collector has read the last bytes, so the text is polled.
    // Its full size is 3003: 3000 letters, plus 3 bytes for the U+FFFD that replaces the invalid
    // byte \377.
    co_await until([&]() { return buffer->text().size() >= 3003; });
  });
  EXPECT_EQ(buffer->text(), std::string(3000, 'y') + "\xEF\xBF\xBD");
  // One read takes at most 1024 bytes, so 3001 bytes need at least three. The largest possible
  // chunk is 1023 letters and the bad byte, which decodes to 1023 + 3 = 1026 bytes, hence the 2 on
  // top.
  EXPECT_GE(buffer->chunks().size(), 3u);
  for (const std::string& chunk : buffer->chunks()) EXPECT_LE(chunk.size(), 1024u + 2);
  EXPECT_TRUE(errors->chunks().empty());
}

// `head` leaves after one line, so the loop soon writes into a pipe without a reader and should
// die of SIGPIPE. If the child ignored that signal, each `echo` would merely fail, with a
// complaint on stderr, and the loop would go on for good. The status 0 is that of `head`, the last
// command of the pipeline.
TEST_F(ManagerTest, AWriterIntoAClosedPipeEnds) {
  Manager m(dir_);
  auto out = std::make_shared<Buffer>();
  auto err = std::make_shared<Buffer>();
  const std::string pid_file = path("pid");
  std::optional<int> status;
  with_serving_manager(m, [&]() -> Async<void> {
    Process p = co_await m.spawn(
        "sh", {"-c", "echo $$ > " + pid_file + "; while :; do echo y; done | head -n 1"},
        Redirect::Buffer{err}, Redirect::Buffer{out}, std::nullopt,
        SpawnSettings{.new_process_group = true});
    status = co_await async::with_timeout_opt(20'000, [&p]() { return p.wait(); });
    if (!status) {
      // The loop that would not end: its whole group goes, so the test can end.
      std::ifstream in(pid_file);
      int leader = 0;
      in >> leader;
      // The negative number addresses the whole group, which the shell leads because of
      // `new_process_group`. The test for a positive number matters: with 0 the signal would go to
      // the test's own group.
      if (leader > 0) ::kill(-leader, SIGKILL);
    }
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out->text(), "y\n");
  EXPECT_EQ(err->text(), "");
}

TEST_F(ManagerTest, ABufferKeepsItsLimitAndCountsTheRest) {
  Manager m(dir_);
  auto buffer = std::make_shared<Buffer>(2500);
  int status = -1;
  with_serving_manager(m, [&]() -> Async<void> {
    // Far more than a pipe holds past the limit: the child would block if nobody read it.
    Process p = co_await m.spawn("sh", {"-c", "head -c 1048576 /dev/zero | tr '\\0' y"},
                                 Redirect::Discard{}, Redirect::Buffer{buffer});
    status = co_await p.wait();
    // Kept and dropped bytes must add up to all 1048576 written. The exit alone would not do,
    // since the end of the output may still sit in the pipe, uncounted.
    co_await until([&]() { return buffer->text().size() + buffer->dropped() >= 1048576; });
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(buffer->text(), std::string(2500, 'y'));
  EXPECT_EQ(buffer->dropped(), 1048576 - 2500);
  EXPECT_EQ(Buffer().dropped(), 0);
}

TEST_F(ManagerTest, ACallbackTakesTheBytesAsTheyComeAndThenTheEnd) {
  Manager m(dir_);
  std::string bytes;
  int ends = 0;
  bool after_end = false;
  int status = -1;
  with_serving_manager(m, [&]() -> Async<void> {
    Process p =
        co_await m.spawn("sh", {"-c", "head -c 3000 /dev/zero | tr '\\0' y; printf '\\377'"},
                         Redirect::Discard{}, Redirect::Callback{[&](std::string_view chunk) {
                           // Remembers whether a call came after the empty chunk, which has to be
                           // the last one; `ends` checks that it comes exactly once.
                           after_end |= ends > 0;
                           if (chunk.empty()) {
                             ++ends;
                           } else {
                             bytes += chunk;
                           }
                         }});
    status = co_await p.wait();
    co_await until([&]() { return ends > 0; });
  });
  EXPECT_EQ(status, 0);
  // Not decoded: the bytes as the child wrote them.
  EXPECT_EQ(bytes, std::string(3000, 'y') + "\xff");
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(after_end);
}

TEST_F(ManagerTest, DiscardDrainsWhatTheChildWrites) {
  Manager m(dir_);
  int status = -1;
  with_serving_manager(m, [&]() -> Async<void> {
    // Far more than a pipe holds: the child would block if nobody read.
    Process p = co_await m.spawn("sh", {"-c", "head -c 1048576 /dev/zero"}, Redirect::Discard{},
                                 Redirect::Discard{});
    status = co_await p.wait();
  });
  // Had the pipe been closed early instead of read, SIGPIPE would have killed `head` and the
  // status would be 141 (128 plus 13).
  EXPECT_EQ(status, 0);
}

TEST_F(ManagerTest, InheritSharesTheManagersOutput) {
  Manager m(dir_);
  const std::string captured = path("captured");
  // Pushes out text already buffered, which would otherwise land in the captured file once
  // descriptor 1 points there.
  std::fflush(stdout);
  const int saved = ::dup(1);
  {
    std::FILE* f = std::fopen(captured.c_str(), "w");
    ::dup2(::fileno(f), 1);
    // Descriptor 1 is its own reference to the file by now, so closing the stream does not end the
    // capture.
    std::fclose(f);
  }
  int status = -1;
  with_serving_manager(m, [&]() -> Async<void> {
    Process p = co_await m.spawn("sh", {"-c", "echo inherited"});
    status = co_await p.wait();
  });
  ::dup2(saved, 1);
  ::close(saved);
  // Checked only after descriptor 1 is restored, so that a failure message goes to the real output
  // and not into the file.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(contents("captured"), "inherited\n");
}

TEST_F(ManagerTest, AChildThatCannotStartFailsOnlyItsRequest) {
  Manager m(dir_);
  const std::string pid_file = path("pid");
  std::pair<int, std::string> failure;
  bool other_running = false;
  int later_status = -1;
  std::size_t recorded = 0;
  with_serving_manager(m, [&]() -> Async<void> {
    // `exec` keeps the shell's process id, so the number in the file is that of the `sleep` itself
    // and can be looked up at the end.
    Process sleeper = co_await m.spawn("sh", {"-c", "echo $$ > " + pid_file + "; exec sleep 30"});
    co_await until([&]() {
      std::error_code ec;
      // A failed `file_size` returns the largest value, which also passes "> 0"; the error code
      // tells a missing file from a written one.
      return std::filesystem::file_size(pid_file, ec) > 0 && !ec;
    });
    try {
      co_await m.spawn("true", {}, Redirect::Inherit{}, Redirect::Inherit{}, path("missing"));
    } catch (const OSError& e) {
      failure = {e.errnum(), e.to_string()};
    }
    try {
      co_await m.spawn("no-such-program-here", {});
    } catch (const OSError& e) {
      EXPECT_EQ(e.errnum(), ENOENT);
    }
    Process later = co_await m.spawn("sh", {"-c", "exit 4"});
    later_status = co_await later.wait();
    other_running = !sleeper.exit_status->has_value();
    // Read while the loop still serves, since its end empties the record. Four requests used the
    // numbers 0 to 3, but only the sleeper and the last child started, so two are recorded.
    recorded = m.processes().size();
    EXPECT_EQ(later.pid.output(), "3");
  });
  EXPECT_EQ(failure, std::make_pair(ENOENT, std::string("OSError(\"@process.run(): No such "
                                                        "file or directory\")")));
  EXPECT_TRUE(other_running);
  EXPECT_EQ(later_status, 4);
  EXPECT_EQ(recorded, 2u);
  // Ending the loop sent the sleeper SIGTERM.
  std::ifstream in(pid_file);
  int sleeper_pid = 0;
  in >> sleeper_pid;
  ASSERT_GT(sleeper_pid, 0);
  EXPECT_TRUE(ends_within(sleeper_pid));
  EXPECT_TRUE(m.processes().empty());
}

TEST_F(ManagerTest, CancellingTheLoopAnswersQueuedRequests) {
  Manager m(dir_);
  std::string running_wait, queued_answer, start_error;
  run_loop([&]() -> Async<void> {
    co_await with_task_group<void>([&](TaskGroup<void>& g) -> Async<void> {
      // Started by hand because the test needs the task itself, to cancel it and to see what it
      // raises. `allow_failure` keeps that error from failing the surrounding group.
      async::Task<void> loop =
          g.spawn([&m]() { return m.start(); }, /*no_wait=*/false, /*allow_failure=*/true);
      Process p = co_await m.spawn("sleep", {"30"});
      loop.coroutine()->cancel();
      // Put while the loop unwinds: it is answered by the loop's last step.
      async::Task<void> late = g.spawn([&]() -> Async<void> {
        try {
          co_await m.spawn("true", {});
        } catch (const async::Cancelled& e) {
          queued_answer = e.to_string();
        }
      });
      try {
        co_await loop.wait();
      } catch (const async::Cancelled& e) {
        start_error = e.to_string();
      }
      try {
        // The child's waiting coroutine belongs to the loop's own group, so it was cancelled along
        // with the loop, and a `Process` still held by the caller reports that instead of hanging.
        co_await p.wait();
      } catch (const async::Cancelled& e) {
        running_wait = e.to_string();
      }
      co_await late.wait();
    });
  });
  EXPECT_EQ(start_error, "Cancelled");
  EXPECT_EQ(running_wait, "Cancelled");
  EXPECT_EQ(queued_answer, "Cancelled");
  EXPECT_TRUE(m.processes().empty());
}

}  // namespace
}  // namespace tavik::internal::spawn
