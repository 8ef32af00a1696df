// `Broadcast<T>`: a fan-out channel that keeps every value ever put into it and replays that
// history to each new listener before the live values.
//
// `put` never waits and never fails: it appends to the history and hands the value to every
// registered listener's queue. `listen(f)` makes the listener's queue, fills it with the
// history, registers it and runs `f(queue)`; the listener reads with `co_await queue.get()`
// and sees the history oldest first, then every later value in order, none twice and none
// missed, because replay and registration happen without a suspension in between. When `f`
// ends (value, error or cancellation) the listener is unregistered and its slot is reused by
// the next listener. The history is never trimmed: a slow listener costs memory, not time.
//
//   co_await log_broadcast.listen([&](async::Queue<json>& q) -> Async<void> {
//     while (true) co_await send(co_await q.get());
//   });
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "async/aqueue/queue.h"
#include "async/internal/coroutine/async.h"

namespace tavik::internal::broadcast {

using async::Async;

template <class T>
class Broadcast {
 public:
  Broadcast() = default;
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;

  void put(T value) {
    history_.push_back(value);
    for (const auto& listener : listeners_) {
      if (listener) listener->put(value);
    }
  }

  // Runs f (a callable taking `async::Queue<T>&` and returning an `Async`) as a listener and
  // returns or raises what f does. The broadcast must outlive the call.
  template <class F>
  auto listen(F f) -> Async<
      async::internal::coroutine::async_value_t<std::invoke_result_t<F&, async::Queue<T>&>>> {
    auto queue = std::make_shared<async::Queue<T>>();
    for (const T& value : history_) queue->put(value);
    // Frees the slot on every way out of f, its destruction included.
    struct Leave {
      Broadcast* self;
      std::size_t slot;
      ~Leave() { self->listeners_[slot].reset(); }
    } leave{this, occupy(queue)};
    co_return co_await std::invoke(f, *queue);
  }

  // Every value put so far, oldest first.
  const std::vector<T>& history() const { return history_; }
  // Listener slots, occupied or not.
  std::size_t slots() const { return listeners_.size(); }
  std::size_t listening() const {
    std::size_t n = 0;
    for (const auto& listener : listeners_) n += listener ? 1 : 0;
    return n;
  }

 private:
  // The first free slot, or a new one.
  std::size_t occupy(std::shared_ptr<async::Queue<T>> queue) {
    for (std::size_t i = 0; i < listeners_.size(); ++i) {
      if (!listeners_[i]) {
        listeners_[i] = std::move(queue);
        return i;
      }
    }
    listeners_.push_back(std::move(queue));
    return listeners_.size() - 1;
  }

  std::vector<T> history_;
  std::vector<std::shared_ptr<async::Queue<T>>> listeners_;
};

}  // namespace tavik::internal::broadcast
