/*
 * Checks what `with_cleanup` does when the body returns, throws, is cancelled while parked, or
 * cancels itself and still returns. Each test spawns one coroutine that writes to a local log,
 * drives it with `reschedule()` without an event loop, and compares the whole log, so the order of
 * clean-up and outcome is checked along with the result.
 */
#include "async/internal/coroutine/with_cleanup.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "async/internal/coroutine/coroutine.h"

namespace async::internal::coroutine {
namespace {

using Log = std::vector<std::string>;

class WithCleanup : public ::testing::Test {
 protected:
  void TearDown() override {
    // Runs what is still queued first, so that a count above zero means a coroutine left parked or
    // a frame never freed.
    reschedule();
    EXPECT_EQ(live_coroutines(), 0);
    EXPECT_EQ(detail::live_async_frames, 0);
  }
};

// A clean-up that suspends, to prove it may await.
Async<void> slow_cleanup(Log& log) {
  co_await pause();
  log.push_back("cleanup");
}

TEST_F(WithCleanup, RunsOnSuccessAndReturnsTheValue) {
  Log log;
  spawn([&]() -> Async<void> {
    int v = co_await with_cleanup([]() -> Async<int> { co_return 4; },
                                  [&]() { return slow_cleanup(log); });
    log.push_back("got " + std::to_string(v));
  });
  reschedule();
  EXPECT_EQ(log, (Log{"cleanup", "got 4"}));
}

TEST_F(WithCleanup, BodyErrorWinsOverCleanupError) {
  Log log;
  spawn([&]() -> Async<void> {
    try {
      co_await with_cleanup(
          []() -> Async<void> {
            throw std::runtime_error("body");
            // Never reached, but it makes the lambda a coroutine; without it the throw would leave
            // a plain function call before any `Async` existed.
            co_return;
          },
          [&]() -> Async<void> {
            co_await slow_cleanup(log);
            throw std::runtime_error("cleanup");
          });
    } catch (const std::runtime_error& e) {
      log.push_back(e.what());
    }
  });
  reschedule();
  EXPECT_EQ(log, (Log{"cleanup", "body"}));
}

TEST_F(WithCleanup, CleanupRunsShieldedAfterACancel) {
  Log log;
  CoroutinePtr c = spawn([&]() -> Async<void> {
    try {
      co_await with_cleanup(
          [&]() -> Async<void> {
            try {
              co_await suspend();
            } catch (const Cancelled&) {
              log.push_back("body cancelled");
              throw;
            }
          },
          [&]() { return slow_cleanup(log); });
    } catch (const Cancelled&) {
      log.push_back("raised Cancelled");
    }
  });
  // Lets the body park in `suspend()` first, so that the cancel reaches it at a wait.
  reschedule();
  c->cancel();
  reschedule();
  EXPECT_EQ(log, (Log{"body cancelled", "cleanup", "raised Cancelled"}));
}

TEST_F(WithCleanup, CancelDuringASuccessfulBodyIsRaisedAfterTheCleanup) {
  Log log;
  spawn([&]() -> Async<void> {
    try {
      co_await with_cleanup(
          [&]() -> Async<void> {
            // The body cancels its own coroutine but does not wait afterwards, so it ends normally
            // and the cancellation stays pending.
            current_coroutine().cancel();
            co_return;
          },
          [&]() { return slow_cleanup(log); });
      log.push_back("returned");
    } catch (const Cancelled&) {
      log.push_back("raised Cancelled");
    }
  });
  reschedule();
  EXPECT_EQ(log, (Log{"cleanup", "raised Cancelled"}));
}

}  // namespace
}  // namespace async::internal::coroutine
