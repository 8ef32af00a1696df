/*
 * Runs small coroutine scenarios on an event loop to pin down who owns a permit at each moment:
 * after a handover, after a cancellation on either side of a grant, and after an error. The
 * scenarios use sleep(0) to give spawned coroutines a turn, and log lines to show what ran. The
 * death tests cover the calls that abort.
 */
#include "async/semaphore/semaphore.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/internal/event_loop/event_loop.h"
#include "testing/runtime/loop_check.h"

namespace async::semaphore {
namespace {

using internal::coroutine::Cancelled;
using internal::coroutine::CoroutinePtr;
using internal::coroutine::pause;
using internal::coroutine::spawn;
using internal::event_loop::sleep;
using Log = std::vector<std::string>;
using tavik_testing::run_loop;

TEST(Semaphore, ThirdAcquireWaitsForARelease) {
  Log log;
  run_loop([&]() -> Async<void> {
    auto s = std::make_shared<Semaphore>(2);
    co_await s->acquire();
    co_await s->acquire();
    EXPECT_EQ(s->available(), 0);
    CoroutinePtr third = spawn([s, &log]() -> Async<void> {
      co_await s->acquire();
      log.push_back("third acquired");
    });
    // Gives the third coroutine a turn to reach its acquire and park; otherwise the empty log
    // would prove nothing.
    co_await sleep(0);
    EXPECT_EQ(log, Log{});
    s->release();
    EXPECT_EQ(s->available(), 0);  // passed on, not counted
    co_await third->wait();
    // Three acquires need three releases. The first was handed over and left the count at 0, so
    // these two bring it to 2.
    s->release();
    s->release();
    EXPECT_EQ(s->available(), 2);
  });
  EXPECT_EQ(log, Log{"third acquired"});
}

TEST(Semaphore, InitialZeroWaitsForTheFirstRelease) {
  Log log;
  run_loop([&]() -> Async<void> {
    auto s = std::make_shared<Semaphore>(2, 0);
    CoroutinePtr w = spawn([s, &log]() -> Async<void> {
      co_await s->acquire();
      log.push_back("acquired");
    });
    co_await sleep(0);
    EXPECT_EQ(s->waiting(), 1u);
    s->release();
    co_await w->wait();
  });
  EXPECT_EQ(log, Log{"acquired"});
}

TEST(Semaphore, CancelledWaiterLosesNoPermit) {
  Log log;
  run_loop([&]() -> Async<void> {
    auto s = std::make_shared<Semaphore>(1, 0);
    CoroutinePtr gone = spawn([s, &log]() -> Async<void> {
      try {
        co_await s->acquire();
      } catch (const Cancelled&) {
        log.push_back("gone cancelled");
      }
    });
    CoroutinePtr granted = spawn([s, &log]() -> Async<void> {
      co_await s->acquire();
      log.push_back("granted holds a permit");
      try {
        // The cancellation that arrived after the grant is raised here, at the first wait after
        // the acquire, so the release below still runs.
        co_await pause();
      } catch (const Cancelled&) {
        log.push_back("next wait cancelled");
      }
      s->release();
    });
    co_await sleep(0);
    gone->cancel();
    co_await gone->wait();
    s->release();       // skips the cancelled waiter
    granted->cancel();  // after the grant: it still returns holding the permit
    co_await granted->wait();
    // The single release went to the second waiter without being counted; that waiter's own
    // release makes this 1.
    EXPECT_EQ(s->available(), 1);
  });
  EXPECT_EQ(log, (Log{"gone cancelled", "granted holds a permit", "next wait cancelled"}));
}

TEST(Semaphore, APermitIsReturnedOnEveryWayOut) {
  run_loop([&]() -> Async<void> {
    auto s = std::make_shared<Semaphore>(1);
    CoroutinePtr failing = spawn([s]() -> Async<void> {
      co_await s->acquire();
      Permit permit(*s);
      throw std::runtime_error("failed while holding it");
    });
    CoroutinePtr cancelled = spawn([s]() -> Async<void> {
      co_await s->acquire();
      Permit permit(*s);
      // Parked until cancelled, however the loop orders its turns.
      co_await sleep(60'000);
    });
    // With one permit for two coroutines, the second gets its turn through the Permit destructor
    // that runs when the first one throws.
    co_await sleep(0);
    cancelled->cancel();
    EXPECT_THROW(co_await failing->wait(), std::runtime_error);
    EXPECT_THROW(co_await cancelled->wait(), Cancelled);
    EXPECT_EQ(s->available(), 1);
  });
}

TEST(SemaphoreDeathTest, MisuseAborts) {
  struct Case {
    int line;
    int max;
    int initial;
  };
  // The first case is above the maximum (2 > 1) and the second below zero, so both halves of the
  // constructor's check are exercised.
  const Case bad[] = {{__LINE__, 1, 2}, {__LINE__, 1, -1}};
  for (const Case& c : bad) {
    SCOPED_TRACE(c.line);
    EXPECT_DEATH(Semaphore(c.max, c.initial), "");
  }
  EXPECT_DEATH(
      {
        ::dup2(2, 1);
        Semaphore s(2);
        s.release();
      },
      "semaphore: too many release");
  EXPECT_DEATH(
      {
        ::dup2(2, 1);
        Semaphore s(0);
        s.release();
      },
      "semaphore: too many release");
}

}  // namespace
}  // namespace async::semaphore
