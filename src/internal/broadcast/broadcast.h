// `Broadcast<T>`: a fan-out channel that keeps every value ever put into it and replays that
// history to each new listener before the live values.
//
// The history is the only copy of the values: `put` appends the value and wakes the listeners
// that wait for one, nothing more. A listener is a cursor into the history, a position and
// nothing else, so a listener that has stopped reading (a client that never drains its socket)
// costs the same few words however far behind it falls, and a value put while N listeners wait
// costs N wake-ups, not N copies. `put` never waits and never fails.
//
// `listen(f)` makes a listener at the start of the history and runs `f(listener)`; the listener
// reads with `co_await listener.next()`, which returns a reference to the next value (the
// history oldest first, then every later value in order, none twice and none missed), waiting
// while it has seen them all. The reference stays valid as long as the listener lives, also
// across later puts: the history never moves or drops a value. When `f` ends (value, error or
// cancellation) the listener is gone. A listener cancelled while it waits raises `Cancelled`
// and has taken nothing; one that was woken by a put before its cancellation took effect still
// returns that value.
//
// A broadcast may be destroyed while listeners still wait: they keep the history as it stood,
// read what they had not read yet, receive nothing more, and end as their owners end them.
//
//   co_await log_broadcast.listen([&](Broadcast<std::string>::Listener& l) -> Async<void> {
//     while (true) co_await send(co_await l.next());
//   });
#pragma once

#include <coroutine>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "async/async.h"
#include "async/wait.h"

namespace tavik::internal::broadcast {

using async::Async;

template <class T>
class Broadcast {
  struct State;

 public:
  class Listener;

  // The wait of one `next`; the awaiter is the waiters' list node, so waiting allocates nothing.
  class NextAwaiter : public async::ListNode {
   public:
    explicit NextAwaiter(Listener& listener) : listener_(listener) {}

    bool await_ready() {
      if (listener_.ahead()) return true;
      listener_.state_->waiters.push_back(*this);
      return park_.await_ready();
    }
    void await_suspend(std::coroutine_handle<> frame) noexcept { park_.await_suspend(frame); }
    const T& await_resume() {
      unlink();
      if (listener_.ahead()) return listener_.state_->history[listener_.position_++];
      park_.await_resume();  // raises Cancelled
      std::abort();          // woken with nothing to take and not cancelled: a broken invariant
    }

   private:
    friend class Broadcast;
    Listener& listener_;
    async::Suspend park_;
  };

  class Listener {
   public:
    explicit Listener(std::shared_ptr<State> state) : state_(std::move(state)) {
      ++state_->listeners;
    }
    ~Listener() { --state_->listeners; }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // `co_await listener.next()`: the next value. One coroutine waits on a listener at a time.
    NextAwaiter next() { return NextAwaiter(*this); }

    // How many values this listener has taken.
    std::size_t position() const { return position_; }
    // How many values are there that this listener has not taken yet.
    std::size_t behind() const { return state_->history.size() - position_; }

   private:
    friend class NextAwaiter;
    bool ahead() const { return position_ < state_->history.size(); }

    std::shared_ptr<State> state_;
    std::size_t position_ = 0;
  };

  Broadcast() = default;
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;

  void put(T value) {
    state_->history.push_back(std::move(value));
    while (NextAwaiter* waiter = state_->waiters.pop_front()) waiter->park_.coroutine().wake();
  }

  // Runs f (a callable taking `Listener&` and returning an `Async`) as a listener and returns or
  // raises what f does.
  template <class F>
  auto listen(F f) -> Async<async::async_value_t<std::invoke_result_t<F&, Listener&>>> {
    Listener listener(state_);
    co_return co_await std::invoke(f, listener);
  }

  // Every value put so far, oldest first.
  const std::deque<T>& history() const { return state_->history; }
  // Listeners alive.
  std::size_t listening() const { return state_->listeners; }
  // Listeners waiting in `next` for a value not put yet.
  std::size_t waiting() const { return state_->waiters.size(); }

 private:
  // Shared with the listeners, which may outlive the broadcast.
  struct State {
    // A deque: appending never moves a value, so references handed out stay valid.
    std::deque<T> history;
    async::IntrusiveList<NextAwaiter> waiters;
    std::size_t listeners = 0;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tavik::internal::broadcast
