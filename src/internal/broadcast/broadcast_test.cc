/*
 * Runs listeners as tasks on an event loop and checks what they receive, how they end and what
 * they cost. The tests steer the order by hand: `pause` gives the spawned tasks a turn, so a put
 * placed after it meets a listener that already waits, while calls with no pause between them act
 * before the listener can react. Results are gathered in variables outside the loop and compared
 * once it has finished.
 */
#include "internal/broadcast/broadcast.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/internal/coroutine/coroutine.h"
#include "async/task_group.h"
#include "core/error.h"
#include "testing/runtime/loop_check.h"

namespace tavik::internal::broadcast {
namespace {

using async::TaskGroup;
using async::with_task_group;
using json = nlohmann::ordered_json;
using async::internal::coroutine::pause;
using tavik_testing::run_loop;

// A listener that takes `count` values and keeps them.
Async<void> take(Broadcast<int>& b, int count, std::vector<int>& into) {
  // `listen` takes the lambda by value into its own coroutine frame, so the captures last as long
  // as the listener; `b` and `into` are references and must outlive the await.
  co_await b.listen([count, &into](Broadcast<int>::Listener& l) -> Async<void> {
    for (int i = 0; i < count; ++i) into.push_back(co_await l.next());
  });
}

TEST(Broadcast, LateListenerGetsTheHistoryFirst) {
  std::vector<int> late, early;
  run_loop([&]() -> Async<void> {
    Broadcast<int> b;
    co_await with_task_group<void>([&](TaskGroup<void>& g) -> Async<void> {
      g.spawn_bg([&]() -> Async<void> { co_await take(b, 5, early); });
      // Lets the early listener start and wait, so that the first put finds it in the waiters'
      // list.
      co_await pause();
      b.put(1);
      // The first put has emptied the waiters' list. The listener needs no second wake-up: once it
      // runs, `next` finds these values ahead of its position and returns without waiting.
      b.put(2);
      b.put(3);
      // Starts at position 0 with three values in the history, so it waits only for 4 and 5.
      g.spawn_bg([&]() -> Async<void> { co_await take(b, 5, late); });
      co_await pause();
      b.put(4);
      b.put(5);
    });
    // The group has ended, and with it both `listen` calls, whose Listener destructors brought the
    // count back to zero.
    EXPECT_EQ(b.listening(), 0u);
  });
  EXPECT_EQ(early, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(late, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(Broadcast, ListenReturnsTheListenersValue) {
  std::vector<json> got;
  run_loop([&]() -> Async<void> {
    Broadcast<json> b;
    b.put(json{{"msg", "a"}});
    b.put(json{{"msg", "b"}});
    const std::string first =
        co_await b.listen([&](Broadcast<json>::Listener& l) -> Async<std::string> {
          // A reference into the history; the push_back below makes the copy that outlives the
          // broadcast.
          const json& value = co_await l.next();
          got.push_back(value);
          co_return value["msg"].get<std::string>();
        });
    EXPECT_EQ(first, "a");
    // Taking a value moves the listener's position and removes nothing.
    EXPECT_EQ(b.history().size(), 2u);
  });
  EXPECT_EQ(got, (std::vector<json>{json{{"msg", "a"}}}));
}

TEST(Broadcast, AnEndedListenerIsGoneAndTheNextStartsFromTheBeginning) {
  struct Case {
    int line;
    // How the first listener ends: 0 returns, 1 raises, 2 is cancelled while it waits.
    int ending;
  };
  const Case cases[] = {{__LINE__, 0}, {__LINE__, 1}, {__LINE__, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<int> second;
    std::string failure;
    run_loop([&]() -> Async<void> {
      Broadcast<int> b;
      co_await with_task_group<void>([&](TaskGroup<void>& g) -> Async<void> {
        // The handle is kept so that the task can be cancelled and its ending seen through wait().
        async::Task<void> first = g.spawn(
            [&]() -> Async<void> {
              co_await b.listen([&](Broadcast<int>::Listener& l) -> Async<void> {
                co_await l.next();
                if (c.ending == 1) throw core::Failure("listener failed");
                if (c.ending == 2) co_await l.next();
              });
            },
            /*no_wait=*/false, /*allow_failure=*/true);
        co_await pause();
        // Nothing has been put yet, so the listener exists and is parked in its first `next`.
        EXPECT_EQ(b.listening(), 1u);
        EXPECT_EQ(b.waiting(), 1u);
        b.put(1);
        co_await pause();
        if (c.ending == 2) {
          // It took the 1 and is back in the list, now in its second `next`, which is where the
          // cancellation must reach it.
          EXPECT_EQ(b.waiting(), 1u);
          first.coroutine()->cancel();
          co_await pause();
        }
        try {
          // Raises what ended the task; after a plain return nothing is raised and `failure` stays
          // empty.
          co_await first.wait();
        } catch (const core::Failure& e) {
          failure = e.message();
        } catch (const async::Cancelled&) {
          failure = "Cancelled";
        }
        // Whichever way the function ended, leaving `listen` destroyed the Listener, and
        // await_resume had unlinked the waiter before returning or raising.
        EXPECT_EQ(b.listening(), 0u);
        EXPECT_EQ(b.waiting(), 0u);
        b.put(2);
        // The first listener's having taken 1 makes no difference: this one has its own position
        // and reads 1 and 2 from the history without waiting.
        co_await b.listen([&](Broadcast<int>::Listener& l) -> Async<void> {
          second.push_back(co_await l.next());
          second.push_back(co_await l.next());
        });
      });
    });
    EXPECT_EQ(second, (std::vector<int>{1, 2}));
    EXPECT_EQ(failure, c.ending == 0 ? "" : c.ending == 1 ? "listener failed" : "Cancelled");
  }
}

// await_resume looks for a value ahead of the position before it asks whether the wait was
// cancelled. So the 7 is delivered first, and Cancelled comes out of the following `next`, which
// has nothing to take.
TEST(Broadcast, AListenerWokenByAPutKeepsTheValueWhenCancelledBeforeItRuns) {
  std::vector<int> got;
  std::string outcome;
  run_loop([&]() -> Async<void> {
    Broadcast<int> b;
    co_await with_task_group<void>([&](TaskGroup<void>& g) -> Async<void> {
      async::Task<void> listener = g.spawn(
          [&]() -> Async<void> {
            co_await b.listen([&](Broadcast<int>::Listener& l) -> Async<void> {
              got.push_back(co_await l.next());
              co_await l.next();
            });
          },
          /*no_wait=*/false, /*allow_failure=*/true);
      co_await pause();
      b.put(7);
      // There must be no pause between the put and this line, or the listener would take the 7
      // before being cancelled and the test would miss the overlap.
      listener.coroutine()->cancel();
      try {
        co_await listener.wait();
      } catch (const async::Cancelled&) {
        outcome = "Cancelled";
      }
    });
  });
  EXPECT_EQ(got, (std::vector<int>{7}));
  EXPECT_EQ(outcome, "Cancelled");
}

TEST(Broadcast, DestroyedWhileAListenerWaits) {
  std::vector<int> got;
  std::string outcome;
  run_loop([&]() -> Async<void> {
    // Held by pointer so that it can be destroyed in the middle of the test.
    auto b = std::make_unique<Broadcast<int>>();
    b->put(1);
    co_await with_task_group<void>([&](TaskGroup<void>& g) -> Async<void> {
      async::Task<void> listener = g.spawn(
          [&]() -> Async<void> {
            // `listen` hands state_ to its Listener before the first wait and doesn't use the
            // broadcast again, so the later reset leaves the running coroutine intact.
            co_await b->listen([&](Broadcast<int>::Listener& l) -> Async<void> {
              while (true) got.push_back(co_await l.next());
            });
          },
          /*no_wait=*/false, /*allow_failure=*/true);
      co_await pause();
      // No pause before the reset: the 2 may still be unread in the history, which the listener's
      // share of the State keeps alive.
      b->put(2);
      // Gone while the listener waits for a third value; what it had not read stays with it.
      b.reset();
      // Time to read the 2 and wait again. With the broadcast gone no further put can come, so
      // cancelling is what ends the loop.
      co_await pause();
      listener.coroutine()->cancel();
      try {
        co_await listener.wait();
      } catch (const async::Cancelled&) {
        outcome = "Cancelled";
      }
    });
  });
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  EXPECT_EQ(outcome, "Cancelled");
}

// Needs no event loop, because `put` is a plain function that never suspends.
TEST(Broadcast, PutWithoutListenersOnlyKeepsHistory) {
  Broadcast<int> b;
  b.put(7);
  b.put(8);
  EXPECT_EQ(b.history(), (std::deque<int>{7, 8}));
  EXPECT_EQ(b.listening(), 0u);
}

// Counts the copies made of it; moves are free.
struct Counted {
  // Shared by all instances, so a test that uses it must reset it first.
  static inline int copies = 0;
  int value = 0;
  explicit Counted(int v) : value(v) {}
  Counted(const Counted& other) : value(other.value) { ++copies; }
  // Must be spelled out: the copy constructor above suppresses the implicit move, and the
  // std::move in `put` would then fall back to a counted copy.
  Counted(Counted&&) = default;
  Counted& operator=(const Counted& other) {
    value = other.value;
    ++copies;
    return *this;
  }
  Counted& operator=(Counted&&) = default;
};

// A listener that never reads holds a position, not a backlog: thousands of values later it
// has cost nothing per value, and the listener that reads has seen them all as they came.
TEST(Broadcast, AStalledListenerCostsNothingPerValueAndDelaysNobody) {
  constexpr int kValues = 5000;
  Counted::copies = 0;
  int read = 0;
  long sum = 0;
  // These start at values the test doesn't expect at the end, so a listener that never ran can't
  // pass unnoticed.
  std::size_t reader_behind = 1;
  std::size_t stalled_behind = 0;
  std::size_t stalled_position = 0;
  run_loop([&]() -> Async<void> {
    Broadcast<Counted> b;
    // Points into the stalled task's coroutine frame, so it is valid only until that task is
    // cancelled and unwinds.
    Broadcast<Counted>::Listener* stalled_listener = nullptr;
    // One value in advance, so the stalled listener can take it and stop at position 1.
    b.put(Counted(0));
    co_await with_task_group<void>([&](TaskGroup<void>& g) -> Async<void> {
      // Takes one value, then never asks again until it is cancelled.
      async::Task<void> stalled = g.spawn(
          [&]() -> Async<void> {
            co_await b.listen([&](Broadcast<Counted>::Listener& l) -> Async<void> {
              co_await l.next();
              stalled_listener = &l;
              // Suspends outside `next`, so this listener isn't among the waiters and a put has
              // nothing to wake here.
              co_await async::internal::coroutine::suspend();
            });
          },
          /*no_wait=*/false, /*allow_failure=*/true);
      g.spawn_bg([&]() -> Async<void> {
        co_await b.listen([&](Broadcast<Counted>::Listener& l) -> Async<void> {
          // Up to and including kValues, since the 0 put in advance counts too: 5001 values.
          for (int i = 0; i <= kValues; ++i) {
            const Counted& c = co_await l.next();
            EXPECT_EQ(c.value, i);
            sum += c.value;
            ++read;
          }
          reader_behind = l.behind();
        });
      });
      co_await pause();
      for (int i = 1; i <= kValues; ++i) {
        b.put(Counted(i));
        // The reader is woken at once and keeps up; the stalled listener is never touched.
        EXPECT_LE(b.waiting(), 1u);
        co_await pause();
        // One more than the puts of this loop, for the value 0.
        EXPECT_EQ(read, i + 1);
      }
      // Read before the cancellation, which destroys the listener.
      stalled_position = stalled_listener->position();
      stalled_behind = stalled_listener->behind();
      stalled.coroutine()->cancel();
      try {
        // Cancelled is the expected ending, caught here so that it doesn't leave the group's
        // function.
        co_await stalled.wait();
      } catch (const async::Cancelled&) {
      }
    });
  });
  EXPECT_EQ(read, kValues + 1);
  // 0 + 1 + ... + 5000 is 5000 * 5001 / 2 = 12502500; a value skipped or read twice would also
  // fail the check on c.value.
  EXPECT_EQ(sum, long{kValues} * (kValues + 1) / 2);
  EXPECT_EQ(Counted::copies, 0);
  EXPECT_EQ(reader_behind, 0u);
  EXPECT_EQ(stalled_position, 1u);
  // The history holds 5001 values and the position is 1.
  EXPECT_EQ(stalled_behind, std::size_t{kValues});
}

// A reference taken from `next` survives every later put: the history never moves a value.
TEST(Broadcast, ValuesTakenStayValidAcrossLaterPuts) {
  std::string first;
  run_loop([&]() -> Async<void> {
    Broadcast<std::string> b;
    b.put(std::string(100, 'a'));
    co_await b.listen([&](Broadcast<std::string>::Listener& l) -> Async<void> {
      const std::string& value = co_await l.next();
      // Enough puts to make the container grow many times; one that relocated its elements, as a
      // vector does, would leave `value` dangling before it is read below.
      for (int i = 0; i < 10000; ++i) b.put(std::string(100, 'b'));
      first = value;
      co_return;
    });
  });
  EXPECT_EQ(first, std::string(100, 'a'));
}

}  // namespace
}  // namespace tavik::internal::broadcast
