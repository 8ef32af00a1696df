/*
 * Checks which side wins when a body runs under a time limit, and what the caller then gets: a
 * value, an absent value, an error or a cancellation. Where the body should win, the limit is
 * mostly ten minutes (600,000 ms), so waiting for it by mistake would show as a hang. Where order
 * matters, the steps go into a log that is compared after the loop has ended.
 */
#include "async/with_timeout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "testing/runtime/loop_check.h"

namespace async {
namespace {

using internal::event_loop::sleep;
using Log = std::vector<std::string>;
using tavik_testing::run_loop;

TEST(WithTimeout, BodyWithinTheLimitReturnsWithoutWaitingForIt) {
  run_loop([&]() -> Async<void> {
    int v = co_await with_timeout(600'000, []() -> Async<int> {
      co_await sleep(1);
      co_return 7;
    });
    EXPECT_EQ(v, 7);
    std::optional<std::string> s = co_await with_timeout_opt(600'000, []() -> Async<std::string> {
      co_await sleep(1);
      co_return "done";
    });
    EXPECT_EQ(s, "done");
  });
}

TEST(WithTimeout, LimitPassesFirst) {
  Log log;
  run_loop([&]() -> Async<void> {
    // Far longer than the limit of 5, so it can only end by cancellation. It rethrows after
    // logging, so that the cancellation goes on unwinding.
    auto slow = [&]() -> Async<int> {
      try {
        co_await sleep(600'000);
      } catch (const Cancelled&) {
        log.push_back("body cancelled");
        throw;
      }
      co_return 1;
    };
    try {
      co_await with_timeout(5, slow);
      ADD_FAILURE() << "no time-out";
    } catch (const TimeoutError& e) {
      log.push_back(e.to_string());
    }
    try {
      co_await with_timeout(5, slow, core::Failure("own error"));
      ADD_FAILURE() << "no time-out";
    } catch (const core::Failure& e) {
      log.push_back(e.message());
    }
    std::optional<int> none = co_await with_timeout_opt(5, slow);
    EXPECT_FALSE(none.has_value());
  });
  // Each "body cancelled" stands before its error because the body unwinds first and the error is
  // raised afterwards. The last has no partner, as `with_timeout_opt` returns an absent value.
  EXPECT_EQ(log, (Log{"body cancelled", "TimeoutError", "body cancelled", "own error",
                      "body cancelled"}));
}

TEST(WithTimeout, BodyErrorWinsOverTheLimit) {
  run_loop([&]() -> Async<void> {
    auto failing = []() -> Async<int> {
      co_await sleep(1);
      throw core::Failure("body");
    };
    EXPECT_THROW(co_await with_timeout(600'000, failing), core::Failure);
    // An absent value means only that the limit passed; the body's own error is still raised.
    EXPECT_THROW(co_await with_timeout_opt(600'000, failing), core::Failure);
  });
}

TEST(WithTimeout, BodyThatNeverSuspendsBeatsALimitOfZero) {
  run_loop([&]() -> Async<void> {
    // The sleeper is spawned first but gets no turn until the body suspends, which this one never
    // does.
    int v = co_await with_timeout(0, []() -> Async<int> { co_return 3; });
    EXPECT_EQ(v, 3);
    std::optional<int> o = co_await with_timeout_opt(0, []() -> Async<int> { co_return 4; });
    EXPECT_EQ(o, 4);
    co_await with_timeout(0, []() -> Async<void> { co_return; });
  });
}

TEST(WithTimeout, ALimitNearTheLargestValueIsNoLimit) {
  run_loop([&]() -> Async<void> {
    // A deadline reckoned as the current time plus this limit would overflow and could seem
    // already past. The second call uses one less, so that handling the largest value alone would
    // not be enough.
    int v = co_await with_timeout(INT64_MAX, []() -> Async<int> {
      co_await sleep(1);
      co_return 5;
    });
    EXPECT_EQ(v, 5);
    std::optional<int> o = co_await with_timeout_opt(INT64_MAX - 1, []() -> Async<int> {
      co_await sleep(1);
      co_return 6;
    });
    EXPECT_EQ(o, 6);
  });
}

TEST(WithTimeout, CancellingTheCallerCancelsTheBody) {
  Log log;
  run_loop([&]() -> Async<void> {
    CoroutinePtr caller = internal::coroutine::spawn([&]() -> Async<void> {
      try {
        co_await with_timeout(600'000, [&]() -> Async<void> {
          try {
            co_await sleep(600'000);
          } catch (const Cancelled&) {
            log.push_back("body cancelled");
            throw;
          }
        });
      } catch (const Cancelled&) {
        log.push_back("caller cancelled");
      }
    });
    // Lets the caller start and reach the inner sleep, so that the cancel meets a body already
    // running.
    co_await sleep(1);
    caller->cancel();
    // Waits for the unwinding to finish, so the log is complete when it is compared.
    co_await caller->wait();
  });
  EXPECT_EQ(log, (Log{"body cancelled", "caller cancelled"}));
}

TEST(WithTimeout, AlreadyCancelledCallerIsCancelled) {
  Log log;
  run_loop([&]() -> Async<void> {
    // The running coroutine cancels itself, which raises nothing until it next suspends. Both
    // calls are thus entered with the cancellation pending, where no sleeper is spawned.
    internal::coroutine::current_coroutine().cancel();
    try {
      co_await with_timeout(600'000, []() -> Async<int> {
        co_await sleep(1);
        co_return 1;
      });
    } catch (const Cancelled&) {
      log.push_back("with_timeout cancelled");
    }
    // There is no second `cancel`: the first stays in force although its exception was caught.
    try {
      co_await with_timeout_opt(600'000, []() -> Async<int> {
        co_await sleep(1);
        co_return 1;
      });
    } catch (const Cancelled&) {
      log.push_back("with_timeout_opt cancelled");
    }
  });
  EXPECT_EQ(log, (Log{"with_timeout cancelled", "with_timeout_opt cancelled"}));
}

TEST(TimeoutError, TextForms) {
  TimeoutError e;
  EXPECT_EQ(e.to_string(), "TimeoutError");
  EXPECT_EQ(e.to_json(), "tarrowlang/async.TimeoutError.TimeoutError");
}

}  // namespace
}  // namespace async
