/*
 * Checks the schedule of waits as plain arithmetic, and the retry loop itself with bodies that
 * count their runs and fail on purpose. The waits in the loop tests are either about a millisecond
 * or ten minutes; a test with the long one finishes quickly only if retry stops before the wait or
 * is cancelled in it.
 */
#include "async/retry.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "core/error.h"
#include "testing/runtime/loop_check.h"

namespace async {
namespace {

using internal::coroutine::CoroutinePtr;
using internal::coroutine::current_coroutine;
using internal::event_loop::sleep;
using tavik_testing::run_loop;

TEST(Retry, ExponentialSchedule) {
  struct Case {
    int line;
    RetryMethod::ExponentialDelay method;
    std::vector<int> waits;
  };
  // The first wait is not capped: 5000 stays under a maximum of 3000. Fractions are cut at each
  // step, so 3 × 1.5 = 4.5 gives 4, then 6, then 9. A negative product passes the cap, which only
  // limits from above.
  const Case cases[] = {
      {__LINE__, {1000, 2.0, 16000}, {1000, 2000, 4000, 8000, 16000, 16000}},
      {__LINE__, {1000, 2.0, 3000}, {1000, 2000, 3000, 3000, 3000}},
      {__LINE__, {5000, 2.0, 3000}, {5000, 3000, 3000}},
      {__LINE__, {1000, 1e10, 16000}, {1000, 16000, 16000}},
      {__LINE__, {1000, 1e10, INT_MAX}, {1000, INT_MAX, INT_MAX}},
      {__LINE__, {1000, std::nan(""), 16000}, {1000, 0, 0}},
      {__LINE__, {1000, -1e10, 16000}, {1000, INT_MIN}},
      {__LINE__, {3, 1.5, 100}, {3, 4, 6, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<int> waits;
    // Steps the delay as retry does: use the current one, then derive the next.
    int delay = c.method.initial;
    for (std::size_t i = 0; i < c.waits.size(); ++i) {
      waits.push_back(delay);
      delay = next_exponential_delay(c.method, delay);
    }
    EXPECT_EQ(waits, c.waits);
  }
}

TEST(Retry, SucceedsOnTheThirdRun) {
  int runs = 0;
  run_loop([&]() -> Async<void> {
    std::string v = co_await retry(RetryMethod::FixedDelay{1}, std::nullopt, nullptr,
                                   [&]() -> Async<std::string> {
                                     if (++runs < 3) throw core::Failure("try again");
                                     co_return "third";
                                   });
    EXPECT_EQ(v, "third");
  });
  EXPECT_EQ(runs, 3);
}

TEST(Retry, BudgetAllowsMaxRetryPlusOneRuns) {
  struct Case {
    int line;
    std::optional<int> max_retry;
    RetryMethod method;
    int runs;
  };
  // The budget is compared before each retry with the retries already made, so with -1 the first
  // failure finds 0 >= -1 and ends after one run, just as with 0.
  const Case cases[] = {
      {__LINE__, 5, RetryMethod::ExponentialDelay{1, 2.0, 4}, 6},
      {__LINE__, 2, RetryMethod::NoDelay{}, 3},
      {__LINE__, 0, RetryMethod::FixedDelay{1}, 1},
      {__LINE__, -1, RetryMethod::NoDelay{}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    int runs = 0;
    run_loop([&]() -> Async<void> {
      try {
        co_await retry(c.method, c.max_retry, nullptr, [&]() -> Async<int> {
          // With no co_return this lambda is a plain function, so it throws while being called and
          // not when awaited.
          ++runs;
          throw core::Failure("run " + std::to_string(runs));
        });
        ADD_FAILURE() << "no error";
      } catch (const core::Failure& e) {
        // The number in the message shows that the error of the last run is the one raised.
        EXPECT_EQ(e.message(), "run " + std::to_string(c.runs));
      }
    });
    EXPECT_EQ(runs, c.runs);
  }
}

TEST(Retry, FatalErrorIsRaisedAtOnce) {
  int runs = 0;
  run_loop([&]() -> Async<void> {
    auto fatal = [](const std::exception_ptr& e) {
      try {
        std::rethrow_exception(e);
      } catch (const core::Failure& f) {
        return f.message() == "fatal";
      } catch (...) {
        return false;
      }
    };
    EXPECT_THROW(co_await retry(RetryMethod::FixedDelay{600'000}, std::nullopt, fatal,
                                [&]() -> Async<void> {
                                  ++runs;
                                  throw core::Failure("fatal");
                                  // Never reached, but it makes the lambda a coroutine.
                                  co_return;
                                }),
                 core::Failure);
  });
  EXPECT_EQ(runs, 1);
}

TEST(Retry, CancellationIsNeverRetried) {
  int runs = 0;
  run_loop([&]() -> Async<void> {
    // Cancelled during the wait: raised from the wait, no further run.
    CoroutinePtr waiting = internal::coroutine::spawn([&]() -> Async<void> {
      co_await retry(RetryMethod::FixedDelay{600'000}, std::nullopt, nullptr, [&]() -> Async<void> {
        ++runs;
        throw core::Failure("fails");
        co_return;
      });
    });
    // Gives the spawned coroutine time to fail once and enter its long wait.
    co_await sleep(1);
    waiting->cancel();
    EXPECT_THROW(co_await waiting->wait(), Cancelled);
    // Cancelled while the body runs: the body's error is raised without a retry.
    CoroutinePtr running = internal::coroutine::spawn([&]() -> Async<void> {
      co_await retry(RetryMethod::NoDelay{}, std::nullopt, nullptr, [&]() -> Async<void> {
        ++runs;
        // The body cancels its own coroutine and then fails with another error; retry finds the
        // cancellation pending and raises that error, so the waiter sees Failure and not
        // Cancelled.
        current_coroutine().cancel();
        throw core::Failure("body error");
        co_return;
      });
    });
    EXPECT_THROW(co_await running->wait(), core::Failure);
  });
  // One run from each of the two coroutines.
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace async
