// The single-threaded cooperative scheduler under the whole runtime.
//
// A `Coroutine` runs one chain of awaited `Async` frames on the event-loop thread until the
// chain parks at a suspension point; `reschedule` then resumes the next queued coroutine. The
// run queue is first in, first out: coroutines run strictly in the order they were queued, and
// code between two suspension points is atomic with respect to every other coroutine.
//
// Six primitives carry every wait of the runtime:
//   spawn(body)        create a coroutine and queue it; runs nothing.
//   co_await suspend() park until some party calls `wake` (returns) or `cancel` (raises).
//   co_await pause()   yield: park and queue again at once.
//   Coroutine::wake    queue a parked coroutine.
//   Coroutine::cancel  mark cancelled; a parked, unshielded coroutine is queued to raise.
//   reschedule()       run queued coroutines until the queue is empty.
// A waiting operation of another package is one awaiter that registers itself, parks through
// `Suspend`, and removes its own registration in `await_resume` before rethrowing.
//
// Cancellation is sticky: once cancelled, every unshielded suspension point raises `Cancelled`.
// A new coroutine is shielded until its body starts; `protect_from_cancel` shields a body.
//
// Every queue entry carries the number of suspensions the coroutine had made when it was
// queued, so an entry that outlived its suspension (a wake and a cancel of the same wait, or a
// finishing target and a cancel) is dropped instead of resuming a later suspension point.
//
// All of this is for the event-loop thread only. Misuse (parking outside a coroutine, waiting
// for oneself, unwrapping an unfinished coroutine) aborts the process.
#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "async/internal/coroutine/async.h"
#include "async/internal/coroutine/cancelled.h"
#include "async/internal/coroutine/intrusive_list.h"

namespace async::internal::coroutine {

class Coroutine;
using CoroutinePtr = std::shared_ptr<Coroutine>;

enum class State { Done = 0, Failure = 1, Running = 2, Suspended = 3 };

// Ends the process without a message: a broken invariant of the caller.
[[noreturn]] void fatal();
// Prints the line and a newline on standard output, then ends the process.
[[noreturn]] void fatal(std::string_view line);

class JoinAwaiter;

// One node per coroutine waiting in `Coroutine::wait`.
class JoinNode : public ListNode {
 public:
  Coroutine* waiter = nullptr;
};

class Coroutine : public ListNode, public std::enable_shared_from_this<Coroutine> {
 public:
  Coroutine(const Coroutine&) = delete;
  Coroutine& operator=(const Coroutine&) = delete;
  virtual ~Coroutine();

  // Unique in the process; the first coroutine has id 1.
  std::int32_t id() const { return id_; }
  bool shielded() const { return shielded_; }
  bool cancelled() const { return cancelled_; }
  bool ready() const { return ready_; }
  State state() const { return state_; }
  bool finished() const { return state_ == State::Done || state_ == State::Failure; }
  // The error the body raised; empty unless the state is Failure.
  const std::exception_ptr& error() const { return error_; }

  // Queues this parked coroutine so that its suspension point returns normally. Call it only
  // while the coroutine is parked waiting for the event the caller signals.
  void wake();

  // Marks the coroutine cancelled (for good). When it is neither shielded nor queued, queues it
  // so that its suspension point raises `Cancelled`. Runs none of its code.
  void cancel();

  // `co_await c.wait()`: returns when c has finished, or raises c's error. A finished c answers
  // at once without a suspension point. A waiter cancelled meanwhile raises `Cancelled` and
  // leaves c running. Waiting for the running coroutine itself aborts.
  JoinAwaiter wait();

  // The outcome of a finished coroutine: returns, or rethrows its error. Aborts when unfinished.
  void unwrap() const;

  // Sets or clears the shield. Only `protect_from_cancel` and the scheduler call it.
  void set_shielded(bool on) { shielded_ = on; }

  // Makes the running body end with this error once it returns normally: a wrapper passes an
  // error on this way without paying for a rethrow (task groups do).
  void end_with_error(std::exception_ptr error) { pending_error_ = std::move(error); }

  friend bool operator==(const Coroutine& a, const Coroutine& b) { return a.id_ == b.id_; }

 protected:
  Coroutine();
  // Destroys the frames and then the body's callable; nothing when already done.
  void destroy_frame() noexcept;

 private:
  friend class Scheduler;
  friend class Suspend;
  friend class Pause;
  friend class JoinAwaiter;
  template <class F>
  friend CoroutinePtr spawn(F body);

  virtual Async<void> run_body() = 0;
  virtual void release_body() noexcept = 0;

  void start();
  void park(std::coroutine_handle<> frame, bool counted);
  void enqueue();
  void finish(std::exception_ptr error);
  void release_if_unused();

  std::int32_t id_;
  bool shielded_ = true;
  bool cancelled_ = false;
  bool ready_ = false;
  State state_ = State::Suspended;
  // The park counts in the scheduler's suspended count (suspend, not pause).
  bool counted_park_ = false;
  // The current resumption raises `Cancelled` at the suspension point.
  bool resume_cancelled_ = false;
  std::uint32_t suspensions_ = 0;
  std::uint32_t queued_ = 0;
  std::coroutine_handle<> parked_;
  std::coroutine_handle<> root_;
  std::exception_ptr error_;
  std::exception_ptr pending_error_;
  IntrusiveList<JoinNode> downstream_;
  // The scheduler's own reference: held while the body may still run or a queue entry remains.
  CoroutinePtr self_;
};

// Awaiter of `suspend()`: parks the running coroutine until woken or cancelled. Also the
// building block of every other wait: an awaiter registers itself, then delegates to a
// `Suspend` member, and unregisters in its own `await_resume`.
class Suspend {
 public:
  // Aborts outside a coroutine. True (no park) when the coroutine is cancelled and unshielded.
  bool await_ready();
  void await_suspend(std::coroutine_handle<> frame) noexcept;
  // Raises `Cancelled` when the suspension was cut short by cancellation.
  void await_resume() const;
  // In `await_resume` of an enclosing awaiter: whether this suspension point raises.
  bool interrupted() const noexcept;
  Coroutine& coroutine() const noexcept { return *coroutine_; }

 private:
  Coroutine* coroutine_ = nullptr;
  bool cancel_now_ = false;
};

// Awaiter of `pause()` and `pause_for(n)`: yields to every coroutine queued before this one.
class Pause {
 public:
  explicit Pause(std::uint64_t resumes = 0) : resumes_(resumes) {}
  bool await_ready();
  void await_suspend(std::coroutine_handle<> frame) noexcept;
  void await_resume() const;

 private:
  std::uint64_t resumes_;
  Coroutine* coroutine_ = nullptr;
  bool cancel_now_ = false;
};

class JoinAwaiter {
 public:
  explicit JoinAwaiter(CoroutinePtr target) : target_(std::move(target)) {}
  bool await_ready();
  void await_suspend(std::coroutine_handle<> frame) noexcept { park_.await_suspend(frame); }
  void await_resume();

 private:
  CoroutinePtr target_;
  bool joined_ = false;
  JoinNode node_;
  Suspend park_;
};

// Parks the running coroutine until it is woken (returns) or cancelled (raises `Cancelled`).
// Raises at once, without parking, when the coroutine is already cancelled and unshielded.
inline Suspend suspend() {
  return {};
}

// Appends the running coroutine to the back of the run queue and parks it; returns when its
// turn comes. Raises `Cancelled` at once (without queueing) in a cancelled, unshielded coroutine.
inline Pause pause() {
  return Pause();
}

// Like `pause`, but the coroutine is queued again only once the run queue has run dry or
// `resumes` (at least 1) more resumptions have been made, whichever comes first: a coroutine
// that must look around now and then (the event loop) stays out of the way of busy ones. One
// coroutine at a time may wait this way; a second one aborts.
inline Pause pause_for(std::uint64_t resumes) {
  return Pause(resumes < 1 ? 1 : resumes);
}

// Runs queued coroutines until the run queue is empty, including those queued meanwhile.
void reschedule();

// The running coroutine; aborts outside a resumption.
Coroutine& current_coroutine();
// The running coroutine, or null outside a resumption.
Coroutine* current_coroutine_or_null();
// The running coroutine is cancelled and not shielded; aborts outside a resumption.
bool is_being_cancelled();
// No coroutine is parked by `suspend` and the run queue is empty.
bool no_more_work();
// The run queue is not empty.
bool has_immediately_ready_task();
// Resumptions made by `reschedule` so far in this process; the event loop bounds by it how much
// work runs between two looks at the kernel.
std::uint64_t resume_count();

// Coroutines parked by `suspend` and not yet resumed.
long suspended_count();
// `Coroutine` records alive, finished or not; tests check that none is left behind.
long live_coroutines();

// Destroys the frames of every unfinished coroutine and empties the run queue. For the loop's
// teardown after a failure, when the queued coroutines will never run again.
void discard_unfinished();

namespace test {
// Sets the id the last coroutine took; the next one takes the id after it.
void set_last_coroutine_id(std::int32_t id);
}  // namespace test

namespace detail {

template <class F>
class BodyCoroutine final : public Coroutine {
 public:
  explicit BodyCoroutine(F body) : body_(std::move(body)) {}
  // The frames may still refer to the callable, so they go first.
  ~BodyCoroutine() override { destroy_frame(); }

 private:
  Async<void> run_body() override { return std::invoke(*body_); }
  void release_body() noexcept override { body_.reset(); }

  std::optional<F> body_;
};

}  // namespace detail

// Creates a coroutine that will run `body()` (an `Async<void>`) and appends it to the run queue.
// Nothing runs now. The coroutine keeps the callable alive until the body has ended, so a
// capturing lambda may be passed as a temporary.
template <class F>
CoroutinePtr spawn(F body) {
  static_assert(std::is_same_v<std::invoke_result_t<F&>, Async<void>>,
                "a coroutine body is a callable returning Async<void>");
  auto c = std::make_shared<detail::BodyCoroutine<F>>(std::move(body));
  c->self_ = c;
  c->start();
  return c;
}

}  // namespace async::internal::coroutine

template <>
struct std::hash<async::internal::coroutine::Coroutine> {
  std::size_t operator()(const async::internal::coroutine::Coroutine& c) const noexcept {
    return std::hash<std::int32_t>()(c.id());
  }
};
