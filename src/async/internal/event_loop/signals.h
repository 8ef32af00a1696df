// `SignalCatcher`: process signals (SIGTERM, SIGINT ...) as events of the event loop.
//
// While a catcher lives, the signals it names are caught instead of taking their usual action
// (ending the process, for these two): each arrival is kept, in order, until `co_await next()`
// hands it out, so a signal that comes while nobody waits is not lost. When the last catcher of
// a signal goes, the signal's earlier disposition is back. Several catchers may name the same
// signal; each of them receives every arrival.
//
// The signal handler only writes the signal's number to a pipe that the loop watches (the pipe
// exists while any catcher does), so a signal can arrive on any thread and nothing but the loop
// thread touches the catchers. Children start with their signals at the default action as
// always (a caught signal is reset by exec).
//
// Made on the loop thread inside a running loop. At most one coroutine waits in `next` at a time
// (a second one aborts). A signal that cannot be caught (SIGKILL, SIGSTOP, a number out of range)
// raises `OSError` (EINVAL) with the context "sigaction" from the constructor.
#pragma once

#include <coroutine>
#include <cstdint>
#include <deque>
#include <vector>

#include "async/internal/coroutine/coroutine.h"
#include "async/internal/coroutine/intrusive_list.h"

namespace async::internal::event_loop {

class SignalCatcher : public coroutine::ListNode {
 public:
  explicit SignalCatcher(const std::vector<int>& signals);
  ~SignalCatcher();
  SignalCatcher(const SignalCatcher&) = delete;
  SignalCatcher& operator=(const SignalCatcher&) = delete;

  class NextAwaiter {
   public:
    explicit NextAwaiter(SignalCatcher& catcher) : catcher_(catcher) {}
    bool await_ready();
    void await_suspend(std::coroutine_handle<> frame) noexcept { park_.await_suspend(frame); }
    // The signal's number; `Cancelled` when cancelled before one arrived.
    int await_resume();

   private:
    SignalCatcher& catcher_;
    bool parked_ = false;
    coroutine::Suspend park_;
  };

  // `co_await catcher.next()`: the oldest arrival not yet handed out, waiting for one. An arrival
  // that came before a cancellation took effect is still returned.
  NextAwaiter next() { return NextAwaiter(*this); }

  // Arrivals kept and not yet handed out.
  std::size_t pending() const { return pending_.size(); }

 private:
  friend void deliver_caught_signals();
  friend void cancel_signal_waiters();

  std::uint64_t mask_ = 0;  // bit n - 1 for signal n
  std::vector<int> signals_;
  std::deque<int> pending_;
  coroutine::Coroutine* waiter_ = nullptr;
};

// For the loop: the read end of the signal pipe, -1 while no catcher exists.
int caught_signals_read_end();
// For the loop: hands every signal read from the pipe to the catchers that name it.
void deliver_caught_signals();
// For the loop's cleanup after a failure: cancels the coroutines waiting in `next`.
void cancel_signal_waiters();

}  // namespace async::internal::event_loop
