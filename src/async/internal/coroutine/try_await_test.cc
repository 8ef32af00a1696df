#include "async/internal/coroutine/try_await.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "async/internal/coroutine/coroutine.h"

namespace async::internal::coroutine {
namespace {

using Log = std::vector<std::string>;

class TryAwait : public ::testing::Test {
 protected:
  void TearDown() override {
    reschedule();
    EXPECT_EQ(live_coroutines(), 0);
    EXPECT_EQ(detail::live_async_frames, 0);
  }
};

// Runs body as a coroutine to its end and rethrows its failure.
template <class F>
void run(F body) {
  CoroutinePtr c = spawn(std::move(body));
  reschedule();
  ASSERT_TRUE(c->finished());
  c->unwrap();
}

Async<int> add_one(int x) {
  co_return x + 1;
}

Async<int> fail_with(std::string message) {
  co_await pause();
  throw std::runtime_error(message);
}

// The text of what `value()` raises, or "returned".
template <class T>
std::string raised_by_value(Outcome<T>& outcome) {
  try {
    outcome.value();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "returned";
}

TEST_F(TryAwait, HandsBackTheValue) {
  std::vector<int> got;
  run([&]() -> Async<void> {
    Outcome<int> direct = co_await try_await(add_one(1));
    EXPECT_TRUE(direct);
    EXPECT_EQ(direct.error(), nullptr);
    got.push_back(*direct);
    Outcome<int> called = co_await try_await([]() { return add_one(2); });
    got.push_back(called.value());
    Outcome<void> nothing = co_await try_await([]() -> Async<void> { co_await pause(); });
    EXPECT_TRUE(nothing.has_value());
    nothing.value();
  });
  EXPECT_EQ(got, (std::vector<int>{2, 3}));
}

TEST_F(TryAwait, HoldsTheErrorInsteadOfRaisingIt) {
  Log log;
  run([&]() -> Async<void> {
    Outcome<int> failed = co_await try_await(fail_with("after a suspension"));
    EXPECT_FALSE(failed);
    log.push_back(raised_by_value(failed));
    // Awaiting again while the error is held: what C++ forbids in a catch block.
    co_await pause();
    failed.rethrow_if_cancelled();
    log.push_back("still held: " + raised_by_value(failed));
  });
  EXPECT_EQ(log, (Log{"after a suspension", "still held: after a suspension"}));
}

TEST_F(TryAwait, HoldsAnErrorRaisedBeforeTheCallableMadeItsAsync) {
  std::string got;
  run([&]() -> Async<void> {
    Outcome<int> failed =
        co_await try_await([]() -> Async<int> { throw std::runtime_error("no frame made"); });
    got = raised_by_value(failed);
  });
  EXPECT_EQ(got, "no frame made");
}

// The callable, with its captures, lives until the await ends; a dead one would be read here
// after the body's suspension (and reported by the address sanitizer).
TEST_F(TryAwait, TheCallableLivesUntilTheAwaitEnds) {
  std::string got;
  run([&]() -> Async<void> {
    Outcome<std::string> kept =
        co_await try_await([text = std::string(64, 'k')]() -> Async<std::string> {
          co_await pause();
          co_return text;
        });
    got = *std::move(kept);
  });
  EXPECT_EQ(got, std::string(64, 'k'));
}

// A cancellation is held like any other error; it stays raised at the next suspension point.
TEST_F(TryAwait, ACancellationIsHeldAndStaysSticky) {
  Log log;
  CoroutinePtr c = spawn([&]() -> Async<void> {
    Outcome<void> ended = co_await try_await([]() -> Async<void> { co_await suspend(); });
    log.push_back(is_cancelled_error(ended.error()) ? "held Cancelled" : "held something else");
    try {
      ended.rethrow_if_cancelled();
    } catch (const Cancelled&) {
      log.push_back("passed on");
    }
    try {
      co_await pause();
      log.push_back("not raised again");
    } catch (const Cancelled&) {
      log.push_back("raised again");
    }
  });
  reschedule();
  c->cancel();
  reschedule();
  EXPECT_EQ(log, (Log{"held Cancelled", "passed on", "raised again"}));
}

TEST_F(TryAwait, RethrowIfCancelledPassesOverOtherOutcomes) {
  run([&]() -> Async<void> {
    Outcome<int> failed = co_await try_await(fail_with("plain"));
    failed.rethrow_if_cancelled();
    Outcome<int> returned = co_await try_await(add_one(0));
    returned.rethrow_if_cancelled();
  });
}

// The only frame is the body's: inside it, as many frames are alive as under a plain `co_await`.
TEST_F(TryAwait, AddsNoFrameOfItsOwn) {
  long plain = -1, direct = -1, called = -1;
  auto count = [](long& into) -> Async<void> {
    into = detail::live_async_frames;
    co_return;
  };
  run([&]() -> Async<void> {
    co_await count(plain);
    Outcome<void> a = co_await try_await(count(direct));
    Outcome<void> b = co_await try_await([&]() { return count(called); });
    EXPECT_TRUE(a && b);
  });
  EXPECT_EQ(direct, plain);
  EXPECT_EQ(called, plain);
}

struct Counted {
  static inline int alive = 0;
  Counted() { ++alive; }
  Counted(const Counted&) { ++alive; }
  Counted(Counted&&) noexcept { ++alive; }
  ~Counted() { --alive; }
};

TEST_F(TryAwait, EveryValueAndFrameIsDestroyed) {
  run([&]() -> Async<void> {
    Outcome<Counted> held = co_await try_await([]() -> Async<Counted> { co_return Counted(); });
    EXPECT_EQ(Counted::alive, 1);
    Outcome<Counted> dropped = co_await try_await([]() -> Async<Counted> {
      Counted local;
      co_await pause();
      throw std::runtime_error("dropped");
    });
    EXPECT_EQ(Counted::alive, 1);
    EXPECT_TRUE(held && !dropped);
  });
  EXPECT_EQ(Counted::alive, 0);
}

// Symmetric transfer both ways keeps the stack flat, in both forms.
TEST_F(TryAwait, MillionSynchronousAwaitsDoNotGrowTheStack) {
  constexpr int kAwaits = 1'000'000;
  long sum = 0;
  run([&]() -> Async<void> {
    for (int i = 0; i < kAwaits; ++i) {
      sum += *co_await try_await(add_one(0));
      sum += (co_await try_await([]() { return add_one(0); })).value();
    }
  });
  EXPECT_EQ(sum, 2L * kAwaits);
}

}  // namespace
}  // namespace async::internal::coroutine
