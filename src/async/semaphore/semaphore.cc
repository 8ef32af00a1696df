/*
 * Keeps a count of free permits and a queue of parked acquirers. A grant sets granted_ before the
 * wake, which is how await_resume tells it from a cancellation.
 */
#include "async/semaphore/semaphore.h"

namespace async::semaphore {

Semaphore::Semaphore(int max, std::optional<int> initial)
    : available_(initial.value_or(max)), max_(max) {
  if (available_ < 0 || available_ > max_) internal::coroutine::fatal();
}

bool Semaphore::Acquirer::await_ready() {
  if (semaphore_.available_ >= 1) {
    --semaphore_.available_;
    granted_ = true;
    return true;
  }
  semaphore_.waiters_.push_back(*this);
  return park_.await_ready();
}

void Semaphore::Acquirer::await_resume() {
  if (granted_) return;
  // Leave the queue before the throw, or a later release would give its permit to this dead
  // waiter.
  unlink();
  park_.await_resume();  // raises Cancelled
  internal::coroutine::fatal();
}

void Semaphore::release() {
  if (available_ >= max_) internal::coroutine::fatal("semaphore: too many release");
  if (Acquirer* waiter = waiters_.pop_front()) {
    waiter->granted_ = true;
    waiter->park_.coroutine().wake();
    return;
  }
  ++available_;
}

}  // namespace async::semaphore
