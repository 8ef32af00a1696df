// `Queue<T>`: an unbounded first-in, first-out queue between the coroutines of one loop.
//
// `put` never waits and never fails: it hands the value straight to the oldest waiting reader,
// or appends it to the buffer when nobody waits. `co_await q.get()` returns the oldest value,
// waiting while there is none. Because a value is handed over at the moment of `put`, a
// newcomer can never overtake a waiter, and a reader that was handed a value and is cancelled
// before it runs still returns that value (its cancellation is met at its next suspension
// point). A reader cancelled before anything was handed to it raises `Cancelled` and takes
// nothing, so no value is ever lost. Waiting allocates nothing: the waiter is the awaiter.
//
// `put` may be called from any code on the loop thread; `get` only from a coroutine.
#pragma once

#include <deque>
#include <optional>
#include <utility>

#include "async/internal/coroutine/coroutine.h"
#include "async/internal/coroutine/intrusive_list.h"

namespace async::aqueue {

template <class T>
class Queue {
 public:
  Queue() = default;
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  void put(T value) {
    if (Reader* reader = readers_.pop_front()) {
      reader->slot.emplace(std::move(value));
      reader->park.coroutine().wake();
      return;
    }
    buffer_.push_back(std::move(value));
  }

  class Reader : public internal::coroutine::ListNode {
   public:
    explicit Reader(Queue& queue) : queue_(queue) {}
    bool await_ready() {
      if (!queue_.buffer_.empty()) {
        slot.emplace(std::move(queue_.buffer_.front()));
        queue_.buffer_.pop_front();
        return true;
      }
      queue_.readers_.push_back(*this);
      return park.await_ready();
    }
    void await_suspend(std::coroutine_handle<> frame) noexcept { park.await_suspend(frame); }
    T await_resume() {
      if (!slot) {
        unlink();
        park.await_resume();  // raises Cancelled
        internal::coroutine::fatal();
      }
      return std::move(*slot);
    }

   private:
    friend class Queue;
    Queue& queue_;
    std::optional<T> slot;
    internal::coroutine::Suspend park;
  };

  // `co_await q.get()`: the oldest value.
  Reader get() { return Reader(*this); }

  // Values waiting for a reader.
  std::size_t size() const { return buffer_.size(); }
  // Live readers waiting for a value.
  std::size_t waiting() const { return readers_.size(); }

 private:
  internal::coroutine::IntrusiveList<Reader> readers_;
  std::deque<T> buffer_;
};

}  // namespace async::aqueue

namespace async {
using aqueue::Queue;
}  // namespace async
