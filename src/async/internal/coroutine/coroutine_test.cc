/*
 * Checks the coroutine scheduler by its visible effects: the order in which bodies append to a
 * shared log, and the state a handle reports afterwards. A test spawns coroutines, which only
 * queues them, then calls reschedule() to run the queue until just parked coroutines are left. It
 * steers those with wake() or cancel() and drains again, so control alternates between the test
 * body and the queue. Coroutines write to locals of the test through reference captures, so they
 * have to finish before the test body returns.
 */
#include "async/internal/coroutine/coroutine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/internal/coroutine/protect_from_cancel.h"

namespace async::internal::coroutine {
namespace {

using Log = std::vector<std::string>;

// Every test drains the queue and leaves no coroutine behind.
class SchedulerTest : public ::testing::Test {
 protected:
  // Runs after the test body's locals are destroyed. A coroutine first resumed by this drain must
  // therefore not touch a captured log, and one still parked fails the counts below.
  void TearDown() override {
    reschedule();
    EXPECT_TRUE(no_more_work());
    EXPECT_EQ(suspended_count(), 0);
    EXPECT_EQ(live_coroutines(), 0);
  }
};

// Records how a suspension point ended.
Async<void> park(Log& log, std::string name) {
  // Swallows the cancellation, so the caller goes on after a cancelled park and can reach its next
  // suspension point. The name is taken by value because it is read after the suspension.
  try {
    co_await suspend();
    log.push_back(name + " woken");
  } catch (const Cancelled&) {
    log.push_back(name + " cancelled");
  }
}

TEST_F(SchedulerTest, SpawnRunsNothingAndStartsInQueueOrder) {
  Log log;
  CoroutinePtr outer = spawn([&]() -> Async<void> {
    log.push_back("outer starts");
    spawn([&]() -> Async<void> {
      log.push_back("inner");
      co_return;
    });
    log.push_back("outer after spawn");
    co_await pause();
    log.push_back("outer resumed");
  });
  spawn([&]() -> Async<void> {
    log.push_back("second");
    co_return;
  });
  EXPECT_TRUE(log.empty());
  reschedule();
  // The queue starts as outer, second. Outer adds inner behind second, and its pause then puts
  // outer behind inner. The parentheses keep the commas of the braced list from splitting the
  // macro's arguments.
  EXPECT_EQ(log, (Log{"outer starts", "outer after spawn", "second", "inner", "outer resumed"}));
  EXPECT_EQ(outer->state(), State::Done);
}

TEST_F(SchedulerTest, IdsGrowByOne) {
  CoroutinePtr a = spawn([]() -> Async<void> { co_return; });
  CoroutinePtr b = spawn([]() -> Async<void> { co_return; });
  EXPECT_EQ(b->id(), a->id() + 1);
  EXPECT_FALSE(*a == *b);
  EXPECT_TRUE(a->ready());
  // A coroutine that has not started yet counts as shielded, in keeping with a cancel that does
  // not stop the body from starting.
  EXPECT_TRUE(a->shielded());
}

TEST_F(SchedulerTest, IdsGoOnPastTheLargestInt32) {
  CoroutinePtr probe = spawn([]() -> Async<void> { co_return; });
  // The next id is one above the value set: the first spawn gets INT32_MAX and the second wraps to
  // INT32_MIN.
  test::set_last_coroutine_id(INT32_MAX - 1);
  CoroutinePtr last = spawn([]() -> Async<void> { co_return; });
  CoroutinePtr next = spawn([]() -> Async<void> { co_return; });
  // Puts the counter back to the last ordinary id, so that later spawns do not go on from the
  // wrapped range.
  test::set_last_coroutine_id(probe->id());
  EXPECT_EQ(last->id(), INT32_MAX);
  EXPECT_EQ(next->id(), INT32_MIN);
  reschedule();
  EXPECT_EQ(next->state(), State::Done);
}

TEST_F(SchedulerTest, WaitersResumeInTheOrderTheyStartedWaiting) {
  Log log;
  CoroutinePtr target = spawn([&]() -> Async<void> { co_await park(log, "target"); });
  for (std::string name : {"w1", "w2", "w3"}) {
    // The name is copied because the loop variable is gone by the time the coroutine runs.
    spawn([&, name]() -> Async<void> {
      co_await target->wait();
      log.push_back(name);
    });
  }
  reschedule();
  EXPECT_EQ(log, Log{});
  target->wake();
  reschedule();
  EXPECT_EQ(log, (Log{"target woken", "w1", "w2", "w3"}));
}

TEST_F(SchedulerTest, CancelledBeforeItRanStopsAtFirstSuspension) {
  Log log;
  CoroutinePtr parks = spawn([&]() -> Async<void> {
    log.push_back("body runs");
    co_await park(log, "first");
  });
  CoroutinePtr never_parks = spawn([&]() -> Async<void> {
    log.push_back("no suspension");
    co_return;
  });
  // Cancelling a coroutine that has not run keeps its queue entry. The body starts normally, and
  // the mark shows only at a suspension point, which the second coroutine never reaches.
  parks->cancel();
  never_parks->cancel();
  reschedule();
  EXPECT_EQ(log, (Log{"body runs", "first cancelled", "no suspension"}));
  EXPECT_EQ(never_parks->state(), State::Done);
}

TEST_F(SchedulerTest, CancellingAQueuedCoroutineResumesItOnceWithCancelled) {
  Log log;
  CoroutinePtr c = spawn([&]() -> Async<void> {
    co_await park(log, "first");
    co_await park(log, "second");
  });
  reschedule();
  c->wake();
  c->cancel();  // already queued by the wake: no second entry
  reschedule();
  // The single entry is enough for both lines: the first park ends with Cancelled, and since the
  // mark stays set, the second raises as well without needing another wake.
  EXPECT_EQ(log, (Log{"first cancelled", "second cancelled"}));
}

TEST_F(SchedulerTest, StaleEntryNeverResumesALaterSuspension) {
  Log log;
  CoroutinePtr c = spawn([&]() -> Async<void> {
    co_await park(log, "first");
    co_await park(log, "second");
  });
  reschedule();
  // Two entries for the first suspension: the first resumes it, and the second comes up while
  // the coroutine is parked at its second suspension point, which it must not resume.
  c->wake();
  c->wake();
  reschedule();
  EXPECT_EQ(log, Log{"first woken"});
  EXPECT_EQ(c->state(), State::Suspended);
  c->wake();
  reschedule();
  EXPECT_EQ(log, (Log{"first woken", "second woken"}));
}

TEST_F(SchedulerTest, WakeThenFinishedTargetDoesNotResumeTheNextWait) {
  Log log;
  CoroutinePtr target = spawn([&]() -> Async<void> { co_await park(log, "target"); });
  CoroutinePtr waiter = spawn([&]() -> Async<void> {
    try {
      co_await target->wait();
      log.push_back("joined");
    } catch (const Cancelled&) {
      log.push_back("join cancelled");
    }
    // The waiter is still marked as cancelled, so without the shield this park would raise at once
    // and there would be no later suspension to test.
    co_await protect_from_cancel([&]() -> Async<void> { co_await park(log, "next wait"); });
  });
  reschedule();
  waiter->cancel();  // queues the waiter
  target->wake();    // the target's end queues the waiter a second time
  reschedule();
  // The waiter runs first and parks again. The target's end comes after that and must not be taken
  // for a wake of the new park.
  EXPECT_EQ(log, (Log{"join cancelled", "target woken"}));
  EXPECT_EQ(waiter->state(), State::Suspended);
  waiter->wake();
  reschedule();
  EXPECT_EQ(log, (Log{"join cancelled", "target woken", "next wait woken"}));
}

TEST_F(SchedulerTest, ShieldedParkedCoroutineIsNotResumedByCancel) {
  Log log;
  CoroutinePtr c = spawn([&]() -> Async<void> {
    try {
      co_await protect_from_cancel([&]() -> Async<void> { co_await park(log, "shielded"); });
      log.push_back("no raise");
    } catch (const Cancelled&) {
      log.push_back("raised at end of shield");
    }
  });
  reschedule();
  // Only marks the coroutine. It takes the explicit wake below to end the park, and Cancelled is
  // raised once the shield has been lifted.
  c->cancel();
  reschedule();
  EXPECT_EQ(log, Log{});
  EXPECT_EQ(c->state(), State::Suspended);
  c->wake();
  reschedule();
  EXPECT_EQ(log, (Log{"shielded woken", "raised at end of shield"}));
}

TEST_F(SchedulerTest, NestedShieldOnlyOutermostRaises) {
  Log log;
  CoroutinePtr c = spawn([&]() -> Async<void> {
    try {
      co_await protect_from_cancel([&]() -> Async<void> {
        try {
          // This call finds the coroutine already shielded and just awaits its body, without
          // looking at the cancel mark. The outer call makes that check after its own shield is
          // gone.
          co_await protect_from_cancel([&]() -> Async<void> {
            current_coroutine().cancel();
            co_await pause();
            log.push_back("inner body done");
          });
          log.push_back("inner shield returned");
        } catch (const Cancelled&) {
          log.push_back("inner shield raised");
        }
      });
    } catch (const Cancelled&) {
      log.push_back("outer shield raised");
    }
  });
  reschedule();
  EXPECT_EQ(log, (Log{"inner body done", "inner shield returned", "outer shield raised"}));
  EXPECT_FALSE(c->shielded());
}

TEST_F(SchedulerTest, BodyErrorInsideShieldWinsOverCancelled) {
  std::string caught;
  CoroutinePtr c = spawn([&]() -> Async<void> {
    try {
      co_await protect_from_cancel([&]() -> Async<int> {
        current_coroutine().cancel();
        co_await pause();
        // The exception leaves protect_from_cancel before its check of the cancel mark, so
        // Cancelled never replaces it.
        throw std::runtime_error("own error");
      });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
  });
  reschedule();
  EXPECT_EQ(caught, "own error");
}

TEST_F(SchedulerTest, ShieldReturnsTheBodyValue) {
  int got = 0;
  spawn([&]() -> Async<void> {
    got = co_await protect_from_cancel([]() -> Async<int> { co_return 7; });
  });
  reschedule();
  EXPECT_EQ(got, 7);
}

TEST_F(SchedulerTest, WaitOnFinishedTargetAnswersAtOnceEvenWhenCancelled) {
  Log log;
  CoroutinePtr ok = spawn([]() -> Async<void> { co_return; });
  CoroutinePtr failed = spawn([]() -> Async<void> {
    throw std::runtime_error("target failed");
    // Never reached, but the keyword makes the lambda a coroutine. Without it the throw would
    // happen in the call itself, not in a running body.
    co_return;
  });
  reschedule();
  spawn([&]() -> Async<void> {
    current_coroutine().cancel();
    // A finished target needs no suspension, so the pending cancellation is not raised here or at
    // the failed target. It surfaces at the pause, the first point that would suspend.
    co_await ok->wait();
    log.push_back("ok joined");
    try {
      co_await failed->wait();
    } catch (const std::runtime_error& e) {
      log.push_back(e.what());
    }
    try {
      co_await pause();
    } catch (const Cancelled&) {
      log.push_back("pause cancelled");
    }
  });
  reschedule();
  EXPECT_EQ(log, (Log{"ok joined", "target failed", "pause cancelled"}));
  EXPECT_EQ(failed->state(), State::Failure);
}

TEST_F(SchedulerTest, CancelledWaiterLeavesTargetRunning) {
  Log log;
  CoroutinePtr target = spawn([&]() -> Async<void> { co_await park(log, "target"); });
  CoroutinePtr waiter = spawn([&]() -> Async<void> {
    try {
      co_await target->wait();
    } catch (const Cancelled&) {
      log.push_back("waiter cancelled");
    }
  });
  reschedule();
  waiter->cancel();
  reschedule();
  EXPECT_EQ(log, Log{"waiter cancelled"});
  EXPECT_EQ(target->state(), State::Suspended);
  target->wake();
  reschedule();
  EXPECT_EQ(log, (Log{"waiter cancelled", "target woken"}));
}

TEST_F(SchedulerTest, PauseInCancelledCoroutineRaisesWithoutQueueing) {
  Log log;
  CoroutinePtr c = spawn([&]() -> Async<void> {
    current_coroutine().cancel();
    // EXPECT rather than ASSERT, whose plain return statement is not allowed inside a coroutine.
    EXPECT_TRUE(is_being_cancelled());
    try {
      co_await pause();
    } catch (const Cancelled&) {
      log.push_back("cancelled");
    }
    // Had the pause queued the coroutine, that entry would resume this shielded park.
    co_await protect_from_cancel([&]() -> Async<void> { co_await park(log, "parked"); });
  });
  reschedule();
  EXPECT_EQ(log, Log{"cancelled"});
  EXPECT_EQ(c->state(), State::Suspended);
  c->wake();
  reschedule();
  EXPECT_EQ(log, (Log{"cancelled", "parked woken"}));
}

TEST_F(SchedulerTest, ParkedCoroutineKeepsWorkPending) {
  Log log;
  CoroutinePtr c = spawn([&]() -> Async<void> { co_await park(log, "parked"); });
  reschedule();
  EXPECT_EQ(suspended_count(), 1);
  // A parked coroutine counts as unfinished work even though the queue is empty. Cancelling it is
  // what makes a task ready.
  EXPECT_FALSE(no_more_work());
  EXPECT_FALSE(has_immediately_ready_task());
  c->cancel();
  EXPECT_TRUE(has_immediately_ready_task());
  reschedule();
  EXPECT_EQ(log, Log{"parked cancelled"});
}

TEST_F(SchedulerTest, EntryOfFinishedCoroutineIsDropped) {
  int runs = 0;
  CoroutinePtr c = spawn([&]() -> Async<void> {
    ++runs;
    co_return;
  });
  reschedule();
  c->wake();
  c->cancel();
  reschedule();
  EXPECT_EQ(runs, 1);
  // The late cancel does not alter the result either: a finished coroutine keeps its state.
  EXPECT_EQ(c->state(), State::Done);
}

TEST_F(SchedulerTest, FailureStaysInState) {
  CoroutinePtr c = spawn([]() -> Async<void> {
    throw std::runtime_error("kept");
    co_return;
  });
  // The failure does not escape from the drain. It is held in the coroutine until unwrap() raises
  // it.
  reschedule();
  EXPECT_EQ(c->state(), State::Failure);
  EXPECT_THROW(c->unwrap(), std::runtime_error);
}

TEST(Cancelled, TextForms) {
  Cancelled c;
  EXPECT_EQ(c.to_string(), "Cancelled");
  EXPECT_EQ(c.qualified_name(), "tarrowlang/async/internal/coroutine.Cancelled.Cancelled");
  EXPECT_EQ(c.to_json(), "tarrowlang/async/internal/coroutine.Cancelled.Cancelled");
  EXPECT_TRUE(is_cancelled_error(std::make_exception_ptr(Cancelled())));
  EXPECT_FALSE(is_cancelled_error(std::make_exception_ptr(std::runtime_error("x"))));
}

// Each statement runs in a child process, so what it spawns never reaches this one. The cases are
// asking for the current coroutine outside any, waiting on oneself, and unwrapping before the end.
TEST(SchedulerDeathTest, MisuseAborts) {
  EXPECT_DEATH(current_coroutine(), "");
  EXPECT_DEATH(
      {
        spawn([]() -> Async<void> { co_await current_coroutine().wait(); });
        reschedule();
      },
      "");
  EXPECT_DEATH(
      {
        CoroutinePtr c = spawn([]() -> Async<void> { co_return; });
        c->unwrap();
      },
      "");
}

}  // namespace
}  // namespace async::internal::coroutine
