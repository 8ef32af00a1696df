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

using async::Queue;
using async::TaskGroup;
using async::with_task_group;
using json = nlohmann::ordered_json;
using tavik_testing::run_loop;

// A listener that takes `count` values and keeps them.
Async<void> take(Broadcast<int>& b, int count, std::vector<int>& into) {
  co_await b.listen([count, &into](Queue<int>& q) -> Async<void> {
    for (int i = 0; i < count; ++i) into.push_back(co_await q.get());
  });
}

TEST(Broadcast, LateListenerGetsTheHistoryFirst) {
  std::vector<int> late, early;
  run_loop([&]() -> Async<void> {
    Broadcast<int> b;
    co_await with_task_group<void>([&](TaskGroup<void>& g) -> Async<void> {
      g.spawn_bg([&]() -> Async<void> { co_await take(b, 5, early); });
      co_await async::internal::coroutine::pause();
      b.put(1);
      b.put(2);
      b.put(3);
      g.spawn_bg([&]() -> Async<void> { co_await take(b, 5, late); });
      co_await async::internal::coroutine::pause();
      b.put(4);
      b.put(5);
    });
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
    const std::string first = co_await b.listen([&](Queue<json>& q) -> Async<std::string> {
      json value = co_await q.get();
      got.push_back(value);
      co_return value["msg"].get<std::string>();
    });
    EXPECT_EQ(first, "a");
    EXPECT_EQ(b.history().size(), 2u);
  });
  EXPECT_EQ(got, (std::vector<json>{json{{"msg", "a"}}}));
}

TEST(Broadcast, AnEndedListenerIsFedNoMoreAndItsSlotIsReused) {
  struct Case {
    int line;
    // How the first listener ends: 0 returns, 1 raises, 2 is cancelled.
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
        async::Task<void> first = g.spawn(
            [&]() -> Async<void> {
              co_await b.listen([&](Queue<int>& q) -> Async<void> {
                co_await q.get();
                if (c.ending == 1) throw core::Failure("listener failed");
                if (c.ending == 2) co_await q.get();
              });
            },
            /*no_wait=*/false, /*allow_failure=*/true);
        co_await async::internal::coroutine::pause();
        EXPECT_EQ(b.listening(), 1u);
        b.put(1);
        co_await async::internal::coroutine::pause();
        if (c.ending == 2) {
          first.coroutine()->cancel();
          co_await async::internal::coroutine::pause();
        }
        try {
          co_await first.wait();
        } catch (const core::Failure& e) {
          failure = e.message();
        } catch (const async::Cancelled&) {
          failure = "Cancelled";
        }
        EXPECT_EQ(b.listening(), 0u);
        b.put(2);
        co_await b.listen([&](Queue<int>& q) -> Async<void> {
          EXPECT_EQ(b.slots(), 1u);
          second.push_back(co_await q.get());
          second.push_back(co_await q.get());
        });
      });
    });
    EXPECT_EQ(second, (std::vector<int>{1, 2}));
    EXPECT_EQ(failure, c.ending == 0 ? "" : c.ending == 1 ? "listener failed" : "Cancelled");
  }
}

TEST(Broadcast, DestroyedWhileAListenerWaits) {
  std::vector<int> got;
  std::string outcome;
  run_loop([&]() -> Async<void> {
    auto b = std::make_unique<Broadcast<int>>();
    b->put(1);
    co_await with_task_group<void>([&](TaskGroup<void>& g) -> Async<void> {
      async::Task<void> listener = g.spawn(
          [&]() -> Async<void> {
            co_await b->listen([&](Queue<int>& q) -> Async<void> {
              while (true) got.push_back(co_await q.get());
            });
          },
          /*no_wait=*/false, /*allow_failure=*/true);
      co_await async::internal::coroutine::pause();
      b->put(2);
      // Gone while the listener waits for a third value; what was queued stays with it.
      b.reset();
      co_await async::internal::coroutine::pause();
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

TEST(Broadcast, PutWithoutListenersOnlyKeepsHistory) {
  Broadcast<int> b;
  b.put(7);
  b.put(8);
  EXPECT_EQ(b.history(), (std::vector<int>{7, 8}));
  EXPECT_EQ(b.slots(), 0u);
}

}  // namespace
}  // namespace tavik::internal::broadcast
