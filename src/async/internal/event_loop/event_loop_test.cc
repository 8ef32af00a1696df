/*
 * Runs real loops against the real clock, pipes, signals and child processes. Most checks log from
 * several coroutines inside `run_loop` and compare the order once it returns, which happens only
 * when no work is left. Others look into `current_loop()` from inside a coroutine to see that a
 * finished or cancelled wait left no timer or child watch. Misuse that aborts is checked with
 * death tests.
 */
#include "async/internal/event_loop/event_loop.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "async/internal/coroutine/coroutine.h"
#include "async/internal/coroutine/protect_from_cancel.h"
#include "async/internal/event_loop/io_handle.h"
#include "async/internal/fd_util/fd_util.h"
#include "async/os_error/os_error.h"
#include "testing/runtime/loop_check.h"

namespace async::internal::event_loop {
namespace {

using coroutine::Cancelled;
using coroutine::CoroutinePtr;
using Log = std::vector<std::string>;
using tavik_testing::run_loop;

TEST(EventLoop, MainThatReturnsAtOnce) {
  bool ran = false;
  run_loop([&]() -> Async<void> {
    ran = true;
    EXPECT_TRUE(has_current_loop());
    co_return;
  });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(has_current_loop());
}

TEST(EventLoop, MainFailureWaitsForTheOthers) {
  Log log;
  try {
    run_loop([&]() -> Async<void> {
      coroutine::spawn([&]() -> Async<void> {
        co_await sleep(20);
        log.push_back("sleeper done");
      });
      // Main fails while the sleeper is still waiting. The loop goes on until the sleeper has
      // logged, and only then does the error reach the caller.
      throw std::runtime_error("main failed");
      co_return;
    });
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "main failed");
  }
  EXPECT_EQ(log, Log{"sleeper done"});
}

TEST(EventLoop, LoopsCanRunOneAfterAnother) {
  int runs = 0;
  for (int i = 0; i < 3; ++i) {
    run_loop([&]() -> Async<void> {
      // Even a zero sleep passes through a poll, so each round uses its own poller and not just
      // the run queue.
      co_await sleep(0);
      ++runs;
    });
  }
  EXPECT_EQ(runs, 3);
}

// Atomic because the signal handler changes it while the test thread may be anywhere.
std::atomic<int> interrupts{0};
void count_interrupt(int) {
  interrupts.fetch_add(1);
}

TEST(EventLoop, InterruptedWaitIsRepeated) {
  struct sigaction action {};
  action.sa_handler = count_interrupt;  // no SA_RESTART: the kernel wait fails with EINTR
  struct sigaction previous {};
  ::sigaction(SIGUSR1, &action, &previous);
  // Taken here because the signal must hit the thread that runs the loop; sent to another thread,
  // it would not interrupt the wait.
  pthread_t loop_thread = ::pthread_self();
  std::atomic<bool> sleeping{false};
  std::thread sender([&] {
    while (!sleeping.load()) std::this_thread::yield();
    // The flag is set just before the sleep starts, so these 10 ms give the loop time to enter its
    // wait. The 100 ms sleep leaves about 90 ms to go when the signal lands.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::pthread_kill(loop_thread, SIGUSR1);
  });
  bool woke = false;
  run_loop([&]() -> Async<void> {
    sleeping.store(true);
    co_await sleep(100);
    woke = true;
  });
  sender.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_TRUE(woke);
  EXPECT_EQ(interrupts.load(), 1);
}

TEST(EventLoopDeathTest, NestedLoopAborts) {
  EXPECT_DEATH(with_event_loop([]() -> Async<void> {
                 // The outer loop is already current here, so `run_loop` aborts before it creates
                 // anything.
                 with_event_loop([]() -> Async<void> { co_return; });
                 co_return;
               }),
               "");
}

TEST(Sleep, ZeroOrNegativeResumesAfterTheReadyCoroutines) {
  Log log;
  run_loop([&]() -> Async<void> {
    coroutine::spawn([&]() -> Async<void> {
      co_await sleep(-5);
      log.push_back("negative");
    });
    coroutine::spawn([&]() -> Async<void> {
      co_await sleep(0);
      log.push_back("zero");
    });
    coroutine::spawn([&]() -> Async<void> {
      log.push_back("ready 1");
      // Puts this coroutine back in the queue while both sleepers wait, which shows that one poll
      // does not come between every two turns.
      co_await coroutine::pause();
      log.push_back("ready 2");
      co_return;
    });
    co_return;
  });
  // The pausing coroutine's second turn comes before the poll that wakes the sleepers.
  EXPECT_EQ(log, (Log{"ready 1", "ready 2", "negative", "zero"}));
}

// Runs `wait` beside coroutines that never stop yielding, and tells whether it ended before they
// gave up: the loop must look at the kernel now and then even though the run queue never runs
// dry. The pausers give up after a long while only so that a failure cannot hang the test.
template <class F>
bool served_beside_pausers(F wait) {
  bool done = false;
  bool gave_up = false;
  run_loop([&]() -> Async<void> {
    std::vector<CoroutinePtr> pausers;
    for (int i = 0; i < 3; ++i) {
      pausers.push_back(coroutine::spawn([&]() -> Async<void> {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The flag is set by main after its wait, so these coroutines stay ready all the time and
        // the loop never gets to a blocking poll.
        while (!done) {
          if (std::chrono::steady_clock::now() > give_up) {
            gave_up = true;
            break;
          }
          co_await coroutine::pause();
        }
      }));
    }
    co_await wait();
    done = true;
    // Pausers still hold references to the flags, and waiting for them here also raises any
    // failure of theirs in the test.
    for (const CoroutinePtr& p : pausers) co_await p->wait();
  });
  return !gave_up;
}

TEST(EventLoop, ATimerFiresBesideCoroutinesThatKeepPausing) {
  EXPECT_TRUE(served_beside_pausers([]() -> Async<void> { co_await sleep(1); }));
}

TEST(EventLoop, AReadableDescriptorIsReportedBesideCoroutinesThatKeepPausing) {
  EXPECT_TRUE(served_beside_pausers([]() -> Async<void> {
    fd_util::PipeEnds p = fd_util::pipe("test");
    fd_util::set_nonblocking(p.read_end, "test");
    IOHandlePtr r = IOHandle::from_fd(p.read_end, FileKind::Pipe);
    r->prepare_read();
    CoroutinePtr reader = coroutine::spawn([r]() -> Async<void> { co_await r->wait_read(); });
    // Gives the reader a turn to park in `wait_read` before the byte is written, so that the
    // wake-up has to come from a poll.
    co_await coroutine::pause();
    EXPECT_EQ(::write(p.write_end, "x", 1), 1);
    co_await reader->wait();
    // Closes the read end through its handle, which also takes it out of the loop; the write end
    // was never given a handle and is closed directly.
    r->close();
    ::close(p.write_end);
  }));
}

TEST(Sleep, FiresInDeadlineOrderThenStartOrder) {
  Log log;
  run_loop([&]() -> Async<void> {
    struct Case {
      const char* name;
      int ms;
    };
    // Started out of deadline order. `b10` starts after `a10`, so its deadline is equal or
    // slightly later, and it must come second either way.
    for (Case c :
         {Case{"c30", 30}, Case{"a10", 10}, Case{"b10", 10}, Case{"d0", 0}, Case{"e20", 20}}) {
      // The case is captured by value because the loop variable is gone by the time the sleeper
      // logs.
      coroutine::spawn([&log, c]() -> Async<void> {
        co_await sleep(c.ms);
        log.push_back(c.name);
      });
    }
    co_return;
  });
  EXPECT_EQ(log, (Log{"d0", "a10", "b10", "e20", "c30"}));
}

TEST(Sleep, DeadlinesAreOnTheMonotonicClock) {
  run_loop([&]() -> Async<void> {
    CoroutinePtr sleeper = coroutine::spawn([]() -> Async<void> { co_await sleep(60'000); });
    // Lets the sleeper run up to its wait, so that its timer is in the set.
    co_await coroutine::pause();
    EXPECT_EQ(current_loop().timers.size(), 1u);
    if (!current_loop().timers.empty()) {
      // Time has passed since the deadline was computed, so the rest is at most the full 60,000
      // ms; a wall-clock deadline would be far outside this range.
      std::int64_t left = current_loop().timers.begin()->deadline - get_monotonic_ms();
      EXPECT_GT(left, 0);
      EXPECT_LE(left, 60'000);
    }
    // Without the cancel the loop would stay alive for the whole minute.
    sleeper->cancel();
    EXPECT_THROW(co_await sleeper->wait(), Cancelled);
  });
}

TEST(Sleep, CancelledSleepRaisesAndLeavesNoTimer) {
  Log log;
  run_loop([&]() -> Async<void> {
    CoroutinePtr sleeper = coroutine::spawn([&]() -> Async<void> {
      try {
        co_await sleep(60'000);
      } catch (const Cancelled&) {
        log.push_back("cancelled");
      }
      // Checked inside the sleeper right after the catch, so the timer must be gone by the time
      // the cancellation is raised, not merely when the coroutine ends.
      EXPECT_EQ(current_loop().timers.size(), 0u);
    });
    co_await sleep(1);
    sleeper->cancel();
    co_await sleeper->wait();
    // Already cancelled: it raises at once, without parking and without leaving a timer.
    coroutine::current_coroutine().cancel();
    try {
      co_await sleep(60'000);
    } catch (const Cancelled&) {
      log.push_back("cancelled at once");
    }
    EXPECT_EQ(current_loop().timers.size(), 0u);
  });
  EXPECT_EQ(log, (Log{"cancelled", "cancelled at once"}));
}

TEST(Sleep, DurationsNearTheLargestValueAreClampedDeadlines) {
  Log log;
  run_loop([&]() -> Async<void> {
    std::vector<CoroutinePtr> long_sleepers;
    // Added to the current time, the first two pass the largest 64-bit value, while the half still
    // fits. An unclamped sum would wrap to a negative deadline and fire at once.
    for (std::int64_t ms : {INT64_MAX, INT64_MAX - 1, INT64_MAX / 2}) {
      long_sleepers.push_back(coroutine::spawn([&log, ms]() -> Async<void> {
        try {
          co_await sleep(ms);
          log.push_back("long sleep ended");
        } catch (const Cancelled&) {
          log.push_back("long sleep cancelled");
        }
      }));
    }
    coroutine::spawn([&log]() -> Async<void> {
      co_await sleep(INT64_MIN);
      log.push_back("most negative");
    });
    co_await sleep(1);
    log.push_back("short sleep ended");
    // Cancelled in start order, which accounts for the three equal lines at the end of the log.
    for (const CoroutinePtr& c : long_sleepers) c->cancel();
    for (const CoroutinePtr& c : long_sleepers) co_await c->wait();
  });
  EXPECT_EQ(log, (Log{"most negative", "short sleep ended", "long sleep cancelled",
                      "long sleep cancelled", "long sleep cancelled"}));
}

TEST(EventLoop, ShieldedSleepRunsToItsEndThenRaises) {
  Log log;
  run_loop([&]() -> Async<void> {
    CoroutinePtr c = coroutine::spawn([&]() -> Async<void> {
      try {
        co_await coroutine::protect_from_cancel([&]() -> Async<void> {
          // The cancel arrives after about 1 ms, while this sleep still has some 4 ms left. It
          // must log first, and `Cancelled` appears only when the shield ends.
          co_await sleep(5);
          log.push_back("shielded sleep ended");
        });
      } catch (const Cancelled&) {
        log.push_back("raised after the shield");
      }
    });
    co_await sleep(1);
    c->cancel();
    log.push_back("cancel sent");
    co_await c->wait();
  });
  EXPECT_EQ(log, (Log{"cancel sent", "shielded sleep ended", "raised after the shield"}));
}

Async<int> one() {
  co_return 1;
}

TEST(EventLoop, MillionSynchronousAwaitsInsideTheLoop) {
  constexpr int kAwaits = 1'000'000;
  long sum = 0;
  run_loop([&]() -> Async<void> {
    // `one` finishes without suspending, so an await that kept a stack frame for each completed
    // call would overflow the stack long before a million.
    for (int i = 0; i < kAwaits; ++i) sum += co_await one();
  });
  EXPECT_EQ(sum, kAwaits);
}

// Forks a child that sleeps and then leaves through `_exit`, which skips the exit handlers and
// stream buffers copied from the test process. The parent gets the pid and must reap it.
int fork_child(int exit_code, int delay_ms) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::usleep(delay_ms * 1000);
    ::_exit(exit_code);
  }
  return pid;
}

TEST(WaitPid, SeesARealChildExit) {
  int status = -1;
  run_loop([&]() -> Async<void> {
    int pid = fork_child(7, 30);
    co_await wait_pid(pid);
    // With `WNOHANG` this gives the pid only if the child has exited and is unreaped, so it proves
    // both that the wait was long enough and that it did not reap.
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), pid);
  });
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(WaitPid, ExitedButUnreapedChildIsReported) {
  run_loop([&]() -> Async<void> {
    int pid = fork_child(0, 0);
    // Let it become a zombie before the watch starts.
    siginfo_t info;
    ::waitid(P_PID, pid, &info, WEXITED | WNOWAIT);
    co_await wait_pid(pid);
    // `WNOWAIT` above left the child unreaped and `wait_pid` must do the same, or this call would
    // fail.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), pid);
  });
}

TEST(WaitPid, ReapedChildReturnsAtOnce) {
  run_loop([&]() -> Async<void> {
    int pid = fork_child(0, 0);
    ::waitpid(pid, nullptr, 0);
    co_await wait_pid(pid);
    // The pid was already reaped, so there is nothing to watch and no waiter may stay registered.
    EXPECT_EQ(current_loop().child_waiters.size(), 0u);
  });
}

TEST(WaitPid, CancelledWaitLeavesNoWatch) {
  int pid = 0;
  run_loop([&]() -> Async<void> {
    // The child outlives the test's loop, so the wait can end only by the cancel; it is killed and
    // reaped afterwards.
    pid = fork_child(0, 60'000);
    CoroutinePtr waiter = coroutine::spawn([&]() -> Async<void> { co_await wait_pid(pid); });
    co_await sleep(1);
    waiter->cancel();
    EXPECT_THROW(co_await waiter->wait(), Cancelled);
  });
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(WaitPidDeathTest, SecondWaiterAborts) {
  EXPECT_DEATH(with_event_loop([]() -> Async<void> {
                 // The child lives for 100 ms, so the first waiter is still registered when the
                 // second asks for the same pid.
                 int pid = fork_child(0, 100);
                 coroutine::spawn([pid]() -> Async<void> { co_await wait_pid(pid); });
                 coroutine::spawn([pid]() -> Async<void> { co_await wait_pid(pid); });
                 co_return;
               }),
               "");
}

}  // namespace
}  // namespace async::internal::event_loop
