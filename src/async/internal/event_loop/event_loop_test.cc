#include "async/internal/event_loop/event_loop.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "async/internal/coroutine/coroutine.h"
#include "async/internal/coroutine/protect_from_cancel.h"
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
      co_await sleep(0);
      ++runs;
    });
  }
  EXPECT_EQ(runs, 3);
}

std::atomic<int> interrupts{0};
void count_interrupt(int) {
  interrupts.fetch_add(1);
}

TEST(EventLoop, InterruptedWaitIsRepeated) {
  struct sigaction action {};
  action.sa_handler = count_interrupt;  // no SA_RESTART: the kernel wait fails with EINTR
  struct sigaction previous {};
  ::sigaction(SIGUSR1, &action, &previous);
  pthread_t loop_thread = ::pthread_self();
  std::atomic<bool> sleeping{false};
  std::thread sender([&] {
    while (!sleeping.load()) std::this_thread::yield();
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
      co_await coroutine::pause();
      log.push_back("ready 2");
      co_return;
    });
    co_return;
  });
  // The pausing coroutine's second turn comes before the poll that wakes the sleepers.
  EXPECT_EQ(log, (Log{"ready 1", "ready 2", "negative", "zero"}));
}

TEST(Sleep, FiresInDeadlineOrderThenStartOrder) {
  Log log;
  run_loop([&]() -> Async<void> {
    struct Case {
      const char* name;
      int ms;
    };
    for (Case c :
         {Case{"c30", 30}, Case{"a10", 10}, Case{"b10", 10}, Case{"d0", 0}, Case{"e20", 20}}) {
      coroutine::spawn([&log, c]() -> Async<void> {
        co_await sleep(c.ms);
        log.push_back(c.name);
      });
    }
    co_return;
  });
  EXPECT_EQ(log, (Log{"d0", "a10", "b10", "e20", "c30"}));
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
      EXPECT_EQ(current_loop().timers.size(), 0u);
    });
    co_await sleep(1);
    sleeper->cancel();
    co_await sleeper->wait();
    // Already cancelled: the timer is added and removed again without parking.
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

TEST(EventLoop, ShieldedSleepRunsToItsEndThenRaises) {
  Log log;
  run_loop([&]() -> Async<void> {
    CoroutinePtr c = coroutine::spawn([&]() -> Async<void> {
      try {
        co_await coroutine::protect_from_cancel([&]() -> Async<void> {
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
    for (int i = 0; i < kAwaits; ++i) sum += co_await one();
  });
  EXPECT_EQ(sum, kAwaits);
}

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
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), pid);
  });
}

TEST(WaitPid, ReapedChildReturnsAtOnce) {
  run_loop([&]() -> Async<void> {
    int pid = fork_child(0, 0);
    ::waitpid(pid, nullptr, 0);
    co_await wait_pid(pid);
    EXPECT_EQ(current_loop().child_waiters.size(), 0u);
  });
}

TEST(WaitPid, CancelledWaitLeavesNoWatch) {
  int pid = 0;
  run_loop([&]() -> Async<void> {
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
                 int pid = fork_child(0, 100);
                 coroutine::spawn([pid]() -> Async<void> { co_await wait_pid(pid); });
                 coroutine::spawn([pid]() -> Async<void> { co_await wait_pid(pid); });
                 co_return;
               }),
               "");
}

}  // namespace
}  // namespace async::internal::event_loop
