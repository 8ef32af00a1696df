// The loop's own suspension primitives: timers and child exits.

#include <cerrno>

#include "async/internal/event_loop/event_loop.h"
#include "async/os_error/os_error.h"

namespace async::internal::event_loop {

namespace {
std::int64_t next_timer_id = 0;
}  // namespace

bool SleepAwaiter::await_ready() {
  EventLoop& loop = current_loop();
  Coroutine& self = coroutine::current_coroutine();
  std::int64_t deadline = get_ms_since_epoch() + ms_;
  timer_ = loop.timers.insert(Timer{++next_timer_id, deadline, &self}).first;
  return park_.await_ready();
}

void SleepAwaiter::await_resume() {
  current_loop().timers.erase(timer_);
  park_.await_resume();
}

bool WaitPidAwaiter::await_ready() {
  EventLoop& loop = current_loop();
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
  loop.child_waiters.erase(pid_);
  loop.poller.remove_pid(pid_);
  park_.await_resume();
}

}  // namespace async::internal::event_loop
