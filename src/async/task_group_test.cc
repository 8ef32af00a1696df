/*
 * Runs small coroutine trees on an event loop and checks how results, failures and cancellation
 * travel between a group, its children and its caller. Many cases append to a local log from
 * several coroutines and compare it at the end, so they pin the order of unwinding as well as the
 * outcome. Short sleeps put events in sequence, while the 60'000 sleeps are meant to end only by
 * cancellation. Children capture the log and the group by reference, which works because the group
 * waits for them before those locals go away.
 */
#include "async/task_group.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "async/internal/event_loop/event_loop.h"
#include "core/error.h"
#include "testing/runtime/loop_check.h"

namespace async {
namespace {

using internal::coroutine::current_coroutine;
using internal::coroutine::pause;
using internal::event_loop::sleep;
using Log = std::vector<std::string>;
using tavik_testing::run_loop;

// Parks until cancelled, logging how it ended.
Async<void> park_until_cancelled(Log& log, std::string name) {
  try {
    co_await sleep(60'000);
    log.push_back(name + " woke");
  } catch (const Cancelled&) {
    log.push_back(name + " cancelled");
    // Rethrowing lets the group see a cancelled child; swallowing the exception here would make it
    // look like a normal end.
    throw;
  }
}

// The body is itself a spawned child, so it queues behind the coroutine spawned just before the
// group was opened.
TEST(TaskGroup, BodyStartsAfterWhatWasQueuedBefore) {
  Log log;
  run_loop([&]() -> Async<void> {
    internal::coroutine::spawn([&]() -> Async<void> {
      log.push_back("queued before");
      co_return;
    });
    int v = co_await with_task_group<int>([&](TaskGroup<int>&) -> Async<int> {
      log.push_back("body");
      co_return 5;
    });
    log.push_back("result " + std::to_string(v));
  });
  EXPECT_EQ(log, (Log{"queued before", "body", "result 5"}));
}

// The body ends first and stores "value", taking the waited count from 2 to 1. The caller stays
// suspended until the sleeping child takes it to 0.
TEST(TaskGroup, ResultWaitsForWaitedChildren) {
  Log log;
  run_loop([&]() -> Async<void> {
    std::string v =
        co_await with_task_group<std::string>([&](TaskGroup<std::string>& g) -> Async<std::string> {
          g.spawn_bg([&]() -> Async<void> {
            co_await sleep(5);
            log.push_back("child done");
          });
          co_return "value";
        });
    log.push_back(v);
  });
  EXPECT_EQ(log, (Log{"child done", "value"}));
}

// The body has already stored 1 when the child fails, but the group is still running, so the state
// becomes Failure. The caller's side then rethrows the error and the stored value is not used.
TEST(TaskGroup, LateChildFailureReplacesTheBodyValue) {
  run_loop([&]() -> Async<void> {
    try {
      co_await with_task_group<int>([&](TaskGroup<int>& g) -> Async<int> {
        g.spawn_bg([&]() -> Async<void> {
          co_await sleep(2);
          throw core::Failure("late");
        });
        co_return 1;
      });
      ADD_FAILURE() << "no error";
    } catch (const core::Failure& e) {
      EXPECT_EQ(e.message(), "late");
    }
  });
}

// Only the body is counted as waited, so its end takes the count from 1 to 0 and cancels the
// parked child. The log order shows that the caller resumes after that child has unwound, and that
// its `Cancelled` leaves the result 3 intact.
TEST(TaskGroup, NoWaitChildIsCancelledWhenTheWaitedOnesEnd) {
  Log log;
  run_loop([&]() -> Async<void> {
    int v = co_await with_task_group<int>([&](TaskGroup<int>& g) -> Async<int> {
      g.spawn_bg([&]() -> Async<void> { co_await park_until_cancelled(log, "forever"); },
                 /*no_wait=*/true);
      co_await sleep(1);
      co_return 3;
    });
    log.push_back("got " + std::to_string(v));
  });
  EXPECT_EQ(log, (Log{"forever cancelled", "got 3"}));
}

// The failure is recorded before the body unwinds. The body's own `Cancelled` then arrives in a
// group that is no longer running and does not replace "child".
TEST(TaskGroup, FailingChildCancelsTheParkedBody) {
  Log log;
  run_loop([&]() -> Async<void> {
    try {
      co_await with_task_group<void>([&](TaskGroup<void>& g) -> Async<void> {
        g.spawn_bg([]() -> Async<void> {
          co_await sleep(1);
          throw core::Failure("child");
        });
        co_await park_until_cancelled(log, "body");
      });
    } catch (const core::Failure& e) {
      log.push_back("caller got " + e.message());
    }
  });
  EXPECT_EQ(log, (Log{"body cancelled", "caller got child"}));
}

// A's failure cancels the second child, which swallows `Cancelled` and throws B. B is not a
// cancellation, so it overwrites the stored A although the group has already failed.
TEST(TaskGroup, ErrorRaisedWhileUnwindingReplacesTheFirst) {
  run_loop([&]() -> Async<void> {
    try {
      co_await with_task_group<void>([&](TaskGroup<void>& g) -> Async<void> {
        g.spawn_bg([]() -> Async<void> {
          co_await sleep(1);
          throw core::Failure("A");
        });
        g.spawn_bg([]() -> Async<void> {
          try {
            co_await sleep(60'000);
          } catch (const Cancelled&) {
          }
          throw core::Failure("B");
        });
        co_return;
      });
    } catch (const core::Failure& e) {
      EXPECT_EQ(e.message(), "B");
    }
  });
}

// Cancelling reaches the children in the order they were spawned: the body first, since it opened
// the group, then a and b. The no_wait child b is included, and the caller logs last because its
// second wait is shielded until the list of children is empty.
TEST(TaskGroup, CancelledCallerCancelsEveryChild) {
  Log log;
  run_loop([&]() -> Async<void> {
    CoroutinePtr caller = internal::coroutine::spawn([&]() -> Async<void> {
      try {
        co_await with_task_group<void>([&](TaskGroup<void>& g) -> Async<void> {
          g.spawn_bg([&]() -> Async<void> { co_await park_until_cancelled(log, "a"); });
          g.spawn_bg([&]() -> Async<void> { co_await park_until_cancelled(log, "b"); },
                     /*no_wait=*/true);
          co_await park_until_cancelled(log, "body");
        });
      } catch (const Cancelled&) {
        log.push_back("caller cancelled");
      }
    });
    // Gives the body and both children time to park, so that the cancellation finds all three
    // inside their long sleep.
    co_await sleep(1);
    caller->cancel();
    co_await caller->wait();
  });
  EXPECT_EQ(log, (Log{"body cancelled", "a cancelled", "b cancelled", "caller cancelled"}));
}

// The body is queued before the caller first suspends, so the pending cancellation cannot prevent
// its start. It surfaces in the caller's wait, which cancels the body, and the body notices at its
// own first wait.
TEST(TaskGroup, AlreadyCancelledCallerStillStartsTheBody) {
  Log log;
  run_loop([&]() -> Async<void> {
    current_coroutine().cancel();
    try {
      co_await with_task_group<void>([&](TaskGroup<void>&) -> Async<void> {
        log.push_back("body starts");
        co_await park_until_cancelled(log, "body");
      });
    } catch (const Cancelled&) {
      log.push_back("caller cancelled");
    }
  });
  EXPECT_EQ(log, (Log{"body starts", "body cancelled", "caller cancelled"}));
}

// The first child stores 1, marks the group Done and cancels the others. The second was already
// queued and still runs, but finds the result slot taken, so 2 is dropped and it merely unwinds.
// The body, woken by the cancellation, comes after both.
TEST(TaskGroup, ReturnImmediatelyFirstValueWins) {
  Log log;
  run_loop([&]() -> Async<void> {
    int v = co_await with_task_group<int>([&](TaskGroup<int>& g) -> Async<int> {
      g.spawn_bg([&]() -> Async<void> {
        try {
          g.return_immediately(1);
        } catch (const Cancelled&) {
          log.push_back("first unwinds");
          throw;
        }
        // Unreachable, but a co_return is what makes the lambda a coroutine; without it this would
        // be an ordinary function that returns no `Async<void>`.
        co_return;
      });
      g.spawn_bg([&]() -> Async<void> {
        try {
          g.return_immediately(2);
        } catch (const Cancelled&) {
          log.push_back("second unwinds");
          throw;
        }
        co_return;
      });
      co_await park_until_cancelled(log, "body");
      co_return 0;
    });
    log.push_back("got " + std::to_string(v));
  });
  EXPECT_EQ(log, (Log{"first unwinds", "second unwinds", "body cancelled", "got 1"}));
}

// The second child still runs after the failure and stores 9 in the empty result slot. The state
// stays Failure, though, and the caller's side looks at the state before the slot, so "first" is
// raised.
TEST(TaskGroup, ReturnImmediatelyAfterFailureGivesTheFailure) {
  run_loop([&]() -> Async<void> {
    try {
      co_await with_task_group<int>([&](TaskGroup<int>& g) -> Async<int> {
        g.spawn_bg([]() -> Async<void> {
          throw core::Failure("first");
          co_return;
        });
        g.spawn_bg([&]() -> Async<void> {
          g.return_immediately(9);
          co_return;
        });
        co_await sleep(60'000);
        co_return 0;
      });
      ADD_FAILURE() << "no error";
    } catch (const core::Failure& e) {
      EXPECT_EQ(e.message(), "first");
    }
  });
}

// With allow_failure the error skips the group's failure handling, yet the child still counts as
// waited: the count goes from 3 to 2 and the group keeps running. The second task can therefore
// finish, giving 41 + 1 = 42.
TEST(TaskGroup, AllowedFailureIsSeenOnlyByTheTask) {
  run_loop([&]() -> Async<void> {
    int v = co_await with_task_group<int>([&](TaskGroup<int>& g) -> Async<int> {
      Task<int> failing = g.spawn(
          []() -> Async<int> {
            throw core::Failure("allowed");
            co_return 0;
          },
          /*no_wait=*/false, /*allow_failure=*/true);
      Task<int> ok = g.spawn([]() -> Async<int> {
        co_await sleep(1);
        co_return 41;
      });
      try {
        co_await failing.wait();
        ADD_FAILURE() << "no error";
      } catch (const core::Failure& e) {
        EXPECT_EQ(e.message(), "allowed");
      }
      co_return co_await ok.wait() + 1;
    });
    EXPECT_EQ(v, 42);
  });
}

// The waiter is spawned outside the group, so its cancellation does not touch the group's state.
// It is cancelled after 1 while the child sleeps for 5, and the later wait on the same handle
// still gets the value.
TEST(TaskGroup, CancelledTaskWaiterLeavesTheChildRunning) {
  Log log;
  run_loop([&]() -> Async<void> {
    co_await with_task_group<void>([&](TaskGroup<void>& g) -> Async<void> {
      Task<std::string> child = g.spawn([]() -> Async<std::string> {
        co_await sleep(5);
        co_return "child value";
      });
      CoroutinePtr waiter = internal::coroutine::spawn([&log, child]() -> Async<void> {
        try {
          co_await child.wait();
        } catch (const Cancelled&) {
          log.push_back("waiter cancelled");
        }
      });
      co_await sleep(1);
      waiter->cancel();
      co_await waiter->wait();
      log.push_back(co_await child.wait());
    });
  });
  EXPECT_EQ(log, (Log{"waiter cancelled", "child value"}));
}

// The body returns at once, which marks the group Done and cancels the no_wait child. That child
// swallows the cancellation and spawns while unwinding, which the group refuses.
TEST(TaskGroupDeathTest, SpawnIntoATerminatedGroupAborts) {
  // EXPECT_DEATH matches against stderr, so the dying process first points stdout at stderr to
  // have text printed on either stream examined.
  EXPECT_DEATH(internal::event_loop::with_event_loop([]() -> Async<void> {
                 ::dup2(2, 1);
                 co_await with_task_group<void>([](TaskGroup<void>& g) -> Async<void> {
                   g.spawn_bg(
                       [&g]() -> Async<void> {
                         try {
                           co_await sleep(60'000);
                         } catch (const Cancelled&) {
                         }
                         // The group object is still alive here, since its caller waits for this
                         // child, but its state is no longer Running.
                         g.spawn_bg([]() -> Async<void> { co_return; });
                       },
                       /*no_wait=*/true);
                   co_return;
                 });
               }),
               "trying to spawn from a terminated task group");
}

}  // namespace
}  // namespace async
