// `async::Async<T>`: the return type of every asynchronous operation.
//
// An `Async<T>` is a lazily started, move-only coroutine frame. The body does not run until the
// `Async` is awaited; awaiting it transfers control straight into the body (symmetric transfer),
// and when the body ends control transfers straight back to the awaiting coroutine, which
// receives the body's value or has the body's exception rethrown. Neither transfer grows the
// stack, so a loop awaiting a million operations that complete synchronously runs in constant
// stack. Destroying an `Async` that was never awaited destroys the frame without running it.
//
// An `Async` may be awaited once. Awaiting happens only on the event-loop thread.
#pragma once

#include <coroutine>
#include <cstdlib>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace async::internal::coroutine {

template <class T>
class Async;

namespace detail {

// Number of `Async` frames alive; tests read it to prove every frame was destroyed.
inline long live_async_frames = 0;

class PromiseBase {
 public:
  PromiseBase() noexcept { ++live_async_frames; }
  ~PromiseBase() { --live_async_frames; }
  PromiseBase(const PromiseBase&) = delete;
  PromiseBase& operator=(const PromiseBase&) = delete;

  std::suspend_always initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept {
      std::coroutine_handle<> next = self.promise().continuation_;
      return next ? next : std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }

  void unhandled_exception() noexcept { error_ = std::current_exception(); }

  std::coroutine_handle<> continuation_;
  std::exception_ptr error_;
};

template <class T>
class Promise : public PromiseBase {
 public:
  Async<T> get_return_object() noexcept;

  template <class U = T>
  void return_value(U&& value) {
    value_.emplace(std::forward<U>(value));
  }

  T take() {
    if (error_) std::rethrow_exception(std::move(error_));
    return std::move(*value_);
  }
  // The returned value, for awaiters that hand out the error instead of raising it.
  std::optional<T>& value() noexcept { return value_; }

 private:
  std::optional<T> value_;
};

template <>
class Promise<void> : public PromiseBase {
 public:
  Async<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void take() {
    if (error_) std::rethrow_exception(std::move(error_));
  }
};

}  // namespace detail

template <class T = void>
class [[nodiscard]] Async {
 public:
  using promise_type = detail::Promise<T>;
  using value_type = T;

  Async(Async&& other) noexcept : frame_(std::exchange(other.frame_, {})) {}
  Async& operator=(Async&& other) noexcept {
    if (this != &other) {
      if (frame_) frame_.destroy();
      frame_ = std::exchange(other.frame_, {});
    }
    return *this;
  }
  Async(const Async&) = delete;
  Async& operator=(const Async&) = delete;
  ~Async() {
    if (frame_) frame_.destroy();
  }

  class Awaiter {
   public:
    explicit Awaiter(std::coroutine_handle<promise_type> frame) noexcept : frame_(frame) {}
    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
      frame_.promise().continuation_ = awaiting;
      return frame_;
    }
    T await_resume() { return frame_.promise().take(); }

   protected:
    std::coroutine_handle<promise_type> frame() const noexcept { return frame_; }

   private:
    std::coroutine_handle<promise_type> frame_;
  };

  // Starts the body; the awaiting coroutine resumes when the body ends.
  Awaiter operator co_await() && noexcept { return Awaiter(checked_frame()); }
  Awaiter operator co_await() & noexcept { return Awaiter(checked_frame()); }

  class SettleAwaiter : public Awaiter {
   public:
    using Awaiter::Awaiter;
    std::exception_ptr await_resume() noexcept { return std::move(this->frame().promise().error_); }
  };

  // `co_await std::move(a).settle()` runs the body like `co_await a` but returns its error (null
  // when it ended normally) instead of rethrowing it, and drops any value: for the runtime's own
  // wrappers, which would otherwise pay for a rethrow at every level.
  SettleAwaiter settle() && noexcept { return SettleAwaiter(checked_frame()); }

 private:
  friend class detail::Promise<T>;
  explicit Async(std::coroutine_handle<promise_type> frame) noexcept : frame_(frame) {}

  std::coroutine_handle<promise_type> checked_frame() const noexcept {
    // A moved-from or already awaited `Async` has nothing to run: a caller's bug.
    if (!frame_ || frame_.done() || frame_.promise().continuation_) std::abort();
    return frame_;
  }

  std::coroutine_handle<promise_type> frame_;
};

namespace detail {

template <class T>
Async<T> Promise<T>::get_return_object() noexcept {
  return Async<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}

inline Async<void> Promise<void>::get_return_object() noexcept {
  return Async<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

template <class A>
struct AsyncValue;
template <class T>
struct AsyncValue<Async<T>> {
  using type = T;
};

}  // namespace detail

// The value type of an `Async` type: `async_value_t<Async<int>>` is `int`.
template <class A>
using async_value_t = typename detail::AsyncValue<std::remove_cvref_t<A>>::type;

}  // namespace async::internal::coroutine

namespace async {
using internal::coroutine::Async;
}  // namespace async
