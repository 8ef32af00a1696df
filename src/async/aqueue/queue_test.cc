/*
 * Runs small coroutines on one loop and checks which reader gets which value, in what order, and
 * what a cancellation does before, during and after a wait. Spawned readers report through a
 * shared log, so the expected vectors pin both the values and the order of events. `sleep(0)`
 * between steps gives those readers the turn they need to park or to resume; the checks after it
 * depend on that turn having passed.
 */
#include "async/aqueue/queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "async/internal/event_loop/event_loop.h"
#include "testing/runtime/loop_check.h"

namespace async::aqueue {
namespace {

using internal::coroutine::Cancelled;
using internal::coroutine::CoroutinePtr;
using internal::coroutine::current_coroutine;
using internal::coroutine::pause;
using internal::coroutine::spawn;
using internal::event_loop::sleep;
using Log = std::vector<std::string>;
using tavik_testing::run_loop;

TEST(Queue, BufferedValuesComeOutInOrderWithoutSuspending) {
  run_loop([&]() -> Async<void> {
    Queue<std::string> q;
    q.put("a");
    q.put("b");
    current_coroutine().cancel();  // a get that does not suspend is no suspension point
    EXPECT_EQ(co_await q.get(), "a");
    EXPECT_EQ(co_await q.get(), "b");
    EXPECT_EQ(q.size(), 0u);
  });
}

TEST(Queue, OneValueReachesTheOldestWaiter) {
  Log log;
  run_loop([&]() -> Async<void> {
    auto q = std::make_shared<Queue<int>>();
    for (std::string name : {"r1", "r2"}) {
      spawn([&log, q, name]() -> Async<void> {
        int v = co_await q->get();
        log.push_back(name + " got " + std::to_string(v));
      });
    }
    // Both readers have to be parked before the first `put`, or the value would go to the buffer
    // instead of straight to r1.
    co_await sleep(0);
    EXPECT_EQ(q->waiting(), 2u);
    q->put(1);
    // `put` only fills the reader's slot and wakes it; the log line appears once r1 has run.
    co_await sleep(0);
    EXPECT_EQ(log, Log{"r1 got 1"});
    q->put(2);
    co_await sleep(0);
  });
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(log, (Log{"r1 got 1", "r2 got 2"}));
}

TEST(Queue, CancelledReaderLosesNoValue) {
  Log log;
  run_loop([&]() -> Async<void> {
    auto q = std::make_shared<Queue<int>>();
    CoroutinePtr gone = spawn([q, &log]() -> Async<void> {
      try {
        co_await q->get();
      } catch (const Cancelled&) {
        log.push_back("gone cancelled");
      }
    });
    CoroutinePtr next = spawn([q, &log]() -> Async<void> {
      log.push_back("next got " + std::to_string(co_await q->get()));
    });
    co_await sleep(0);
    gone->cancel();
    // Once `gone` has ended, its reader has unlinked itself, which leaves `next` as the oldest
    // waiter.
    co_await gone->wait();
    q->put(5);  // skips the cancelled reader
    q->put(6);  // nobody waits: buffered
    co_await next->wait();
    EXPECT_EQ(q->size(), 1u);
    EXPECT_EQ(co_await q->get(), 6);
  });
  EXPECT_EQ(log, (Log{"gone cancelled", "next got 5"}));
}

TEST(Queue, HandedOverValueSurvivesALateCancel) {
  Log log;
  run_loop([&]() -> Async<void> {
    auto q = std::make_shared<Queue<int>>();
    CoroutinePtr reader = spawn([q, &log]() -> Async<void> {
      int v = co_await q->get();
      log.push_back("got " + std::to_string(v));
      try {
        co_await pause();
      } catch (const Cancelled&) {
        log.push_back("next wait cancelled");
      }
    });
    co_await sleep(0);
    q->put(9);
    // The slot already holds 9, so `get` returns it and the cancellation surfaces at `pause`.
    reader->cancel();
    // Right after the hand-over the queue is empty for everybody else.
    CoroutinePtr other = spawn([q, &log]() -> Async<void> {
      try {
        co_await q->get();
      } catch (const Cancelled&) {
        log.push_back("other found nothing");
      }
    });
    co_await reader->wait();
    // Lets `other` reach its `get` first: had 9 still been in the buffer, it would have taken it
    // and logged nothing.
    co_await sleep(0);
    other->cancel();
    co_await other->wait();
  });
  EXPECT_EQ(log, (Log{"got 9", "next wait cancelled", "other found nothing"}));
}

TEST(Queue, AlreadyCancelledGetOnEmptyQueueRaises) {
  run_loop([&]() -> Async<void> {
    Queue<int> q;
    current_coroutine().cancel();
    bool raised = false;
    try {
      co_await q.get();
    } catch (const Cancelled&) {
      raised = true;
    }
    EXPECT_TRUE(raised);
    // The reader links itself before the cancellation is raised. Were it still linked, the `put`
    // below would write into an awaiter that is gone instead of the buffer.
    EXPECT_EQ(q.waiting(), 0u);
    q.put(1);
    EXPECT_EQ(q.size(), 1u);
  });
}

}  // namespace
}  // namespace async::aqueue
