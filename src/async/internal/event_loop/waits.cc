// The loop's own suspension primitives: timers and child exits.

#include <cerrno>
#include <limits>

#include "async/internal/event_loop/event_loop.h"
#include "async/os_error/os_error.h"

namespace async::internal::event_loop {

namespace {
std::int64_t next_timer_id = 0;
}  // namespace

// Saturates instead of wrapping: with the clock at 1000, a wait of the largest int64 overflows and
// yields that largest value, a deadline that is never reached, not one in the past.
std::int64_t deadline_after(std::int64_t ms) {
  std::int64_t deadline;
  if (!__builtin_add_overflow(get_monotonic_ms(), ms, &deadline)) return deadline;
  return ms > 0 ? std::numeric_limits<std::int64_t>::max()
                : std::numeric_limits<std::int64_t>::min();
}

bool SleepAwaiter::await_ready() {
  EventLoop& loop = current_loop();
  // A coroutine that is already cancelled does not park, so it needs no timer.
  if (park_.await_ready()) return true;
  timer_ =
      loop.timers.insert(Timer{++next_timer_id, deadline_after(ms_), &park_.coroutine()}).first;
  timed_ = true;
  return false;
}

bool SleepAwaiter::await_resume() {
  // The entry is erased through the iterator kept by await_ready, so it must still be in timers
  // here, whether the time ran out or a cancellation came first.
  if (timed_) current_loop().timers.erase(timer_);
  if (!park_.interrupted()) return true;
  if (raises_) park_.await_resume();
  return false;
}

bool WaitPidAwaiter::await_ready() {
  EventLoop& loop = current_loop();
  // Cleared so that a negative result with errno still 0 can be told from a real error; it counts
  // as already exited.
  errno = 0;
  int rc = loop.poller.add_pid(pid_);
  if (rc == Poller::kAlreadyExited || (rc < 0 && errno == 0)) {
    gone_ = true;
    return true;
  }
  if (rc < 0) throw os_error::OSError(errno, "poll_register_pid");
  if (!loop.child_waiters.insert(pid_, &coroutine::current_coroutine())) coroutine::fatal();
  return park_.await_ready();
}

void WaitPidAwaiter::await_resume() {
  if (gone_) return;
  EventLoop& loop = current_loop();
  // Both registrations are undone before the last call, which raises when the wait was cancelled.
  loop.child_waiters.erase(pid_);
  loop.poller.remove_pid(pid_);
  park_.await_resume();
}

}  // namespace async::internal::event_loop
