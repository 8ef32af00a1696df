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
// A broadcast may be destroyed while listeners still wait: they keep their queues (and what is
// in them), receive nothing more, and end as their owners end them.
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
    state_->history.push_back(value);
    for (const auto& listener : state_->listeners) {
      if (listener) listener->put(value);
    }
  }

  // Runs f (a callable taking `async::Queue<T>&` and returning an `Async`) as a listener and
  // returns or raises what f does.
  template <class F>
  auto listen(F f) -> Async<
      async::internal::coroutine::async_value_t<std::invoke_result_t<F&, async::Queue<T>&>>> {
    auto queue = std::make_shared<async::Queue<T>>();
    for (const T& value : state_->history) queue->put(value);
    // Frees the slot on every way out of f, its destruction included, unless the broadcast
    // itself is gone by then.
    struct Leave {
      std::weak_ptr<State> state;
      std::size_t slot;
      ~Leave() {
        if (std::shared_ptr<State> s = state.lock()) s->listeners[slot].reset();
      }
    } leave{state_, state_->occupy(queue)};
    co_return co_await std::invoke(f, *queue);
  }

  // Every value put so far, oldest first.
  const std::vector<T>& history() const { return state_->history; }
  // Listener slots, occupied or not.
  std::size_t slots() const { return state_->listeners.size(); }
  std::size_t listening() const {
    std::size_t n = 0;
    for (const auto& listener : state_->listeners) n += listener ? 1 : 0;
    return n;
  }

 private:
  // Shared with the listeners' frames, which may outlive the broadcast.
  struct State {
    std::vector<T> history;
    std::vector<std::shared_ptr<async::Queue<T>>> listeners;

    // The first free slot, or a new one.
    std::size_t occupy(std::shared_ptr<async::Queue<T>> queue) {
      for (std::size_t i = 0; i < listeners.size(); ++i) {
        if (!listeners[i]) {
          listeners[i] = std::move(queue);
          return i;
        }
      }
      listeners.push_back(std::move(queue));
      return listeners.size() - 1;
    }
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tavik::internal::broadcast
