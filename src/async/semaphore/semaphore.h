// `Semaphore`: a counting semaphore with a fixed maximum, for the coroutines of one loop.
//
// `co_await s.acquire()` takes a permit, waiting while none is free; `release` returns one,
// handing it straight to the oldest waiter when there is one (so `available` does not change).
// A waiter that was granted a permit and is cancelled before it runs still returns normally,
// holding the permit, so a caller whose `acquire` returned always owns a permit and must
// release it. Releasing beyond the maximum prints "semaphore: too many release" and aborts;
// making one with `initial` outside 0..max aborts.
//
// `release` may be called from any code on the loop thread; `acquire` only from a coroutine.
// A `Permit` releases on scope exit.
#pragma once

#include <optional>

#include "async/internal/coroutine/coroutine.h"
#include "async/internal/coroutine/intrusive_list.h"

namespace async::semaphore {

class Semaphore {
 public:
  explicit Semaphore(int max, std::optional<int> initial = std::nullopt);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  class Acquirer : public internal::coroutine::ListNode {
   public:
    explicit Acquirer(Semaphore& s) : semaphore_(s) {}
    bool await_ready();
    void await_suspend(std::coroutine_handle<> frame) noexcept { park_.await_suspend(frame); }
    void await_resume();

   private:
    friend class Semaphore;
    Semaphore& semaphore_;
    bool granted_ = false;
    internal::coroutine::Suspend park_;
  };

  // `co_await s.acquire()`.
  Acquirer acquire() { return Acquirer(*this); }
  void release();

  int available() const { return available_; }
  int max() const { return max_; }
  std::size_t waiting() const { return waiters_.size(); }

 private:
  int available_;
  int max_;
  internal::coroutine::IntrusiveList<Acquirer> waiters_;
};

// Gives one permit back to its semaphore when it goes, however the holder's scope is left (an
// error, a cancellation): `co_await s.acquire(); Permit permit(s);`.
class Permit {
 public:
  explicit Permit(Semaphore& s) : semaphore_(s) {}
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit() { semaphore_.release(); }

 private:
  Semaphore& semaphore_;
};

}  // namespace async::semaphore

namespace async {
using semaphore::Permit;
using semaphore::Semaphore;
}  // namespace async
