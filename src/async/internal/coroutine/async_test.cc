/*
 * Exercises `Async` on the real scheduler, through a helper that spawns a body, drains the run
 * queue and rethrows the outcome. Results leave the bodies through captured locals, which the
 * tests read once the queue is empty. Several tests also compare the process-wide frame count with
 * zero, so a frame leaked by one test would make later ones fail too.
 */
#include "async/internal/coroutine/async.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "async/internal/coroutine/coroutine.h"

namespace async::internal::coroutine {
namespace {

// Runs body as a coroutine to its end and rethrows its failure.
template <class F>
void run(F body) {
  // Holding `c` keeps the record alive once the scheduler drops its own reference, so the outcome
  // can still be read.
  CoroutinePtr c = spawn(std::move(body));
  reschedule();
  ASSERT_TRUE(c->finished());
  c->unwrap();
}

Async<int> answer() {
  co_return 42;
}

Async<int> add_one(int x) {
  co_return x + 1;
}

Async<void> fail_with(std::string message) {
  throw std::runtime_error(message);
  // Never reached, but it makes this function a coroutine: without it the throw would happen at
  // the call, before any await.
  co_return;
}

TEST(Async, ReturnsValueToAwaiter) {
  int got = 0;
  run([&]() -> Async<void> { got = co_await add_one(co_await answer()); });
  EXPECT_EQ(got, 43);
  EXPECT_EQ(detail::live_async_frames, 0);
}

TEST(Async, RethrowsBodyErrorInAwaiter) {
  std::string caught;
  run([&]() -> Async<void> {
    try {
      co_await fail_with("boom");
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
  });
  EXPECT_EQ(caught, "boom");
  EXPECT_EQ(detail::live_async_frames, 0);
}

TEST(Async, DoesNotRunUntilAwaited) {
  bool ran = false;
  auto body = [&]() -> Async<void> {
    ran = true;
    co_return;
  };
  {
    Async<void> pending = body();
    EXPECT_FALSE(ran);
    EXPECT_EQ(detail::live_async_frames, 1);
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(detail::live_async_frames, 0);
}

TEST(Async, MovedAsyncRunsOnce) {
  int got = 0;
  run([&]() -> Async<void> {
    Async<int> a = answer();
    Async<int> b = std::move(a);
    got = co_await b;
  });
  EXPECT_EQ(got, 42);
}

Async<void> nothing() {
  co_return;
}

// Symmetric transfer in both directions keeps the stack flat: a million synchronously completing
// awaits would otherwise overflow it (especially under the sanitizers).
TEST(Async, MillionSynchronousAwaitsDoNotGrowTheStack) {
  constexpr int kAwaits = 1'000'000;
  long sum = 0;
  run([&]() -> Async<void> {
    for (int i = 0; i < kAwaits; ++i) {
      co_await nothing();
      sum += co_await add_one(0);
    }
  });
  EXPECT_EQ(sum, kAwaits);
  EXPECT_EQ(detail::live_async_frames, 0);
}

struct Counted {
  static inline int alive = 0;
  Counted() { ++alive; }
  Counted(const Counted&) { ++alive; }
  ~Counted() { --alive; }
};

Async<int> hold(Counted c) {
  Counted local;
  co_return Counted::alive;
}

TEST(Async, EveryFrameAndLocalIsDestroyed) {
  int inside = 0;
  run([&]() -> Async<void> {
    Counted outer;
    inside = co_await hold(outer);
  });
  // At least three are alive inside `hold`: `outer`, the frame's copy of `c`, and `local`. The
  // caller's own parameter object may still exist as a fourth.
  EXPECT_GE(inside, 3);
  EXPECT_EQ(Counted::alive, 0);
  EXPECT_EQ(detail::live_async_frames, 0);
  EXPECT_EQ(live_coroutines(), 0);
}

}  // namespace
}  // namespace async::internal::coroutine
