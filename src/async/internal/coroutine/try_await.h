// `try_await`: awaits a body and hands back its `Outcome` instead of raising its error.
//
// C++ allows no `co_await` in a catch block, so a coroutine that must await before it deals
// with an error holds the error instead, in the one way this combinator gives:
//
//   Outcome<Listing> listed = co_await try_await(list_entries(dir));
//   if (!listed) {
//     listed.rethrow_if_cancelled();
//     co_await log.warn("unlisted", error_text(listed.error()));
//   }
//
// `body` is an `Async<T>`, or a callable returning one. Awaiting `try_await(body)` runs the body
// as `co_await` would (lazily, transferring straight into the body and straight back) and returns
// `Outcome<T>`: the body's value when it returned, its error when it raised. The await itself
// raises nothing. A callable is called when the await starts, and an error it raises before its
// `Async` exists is held like the body's own; it lives until the await ends, so a coroutine
// lambda may capture by reference. A callable that is no coroutine itself hands out an `Async`
// from its return statement, whose temporaries are gone by the time the body runs: an operation
// that takes a view of a temporary (`read_file(resolve(path))`) is written as a coroutine lambda
// or awaited as an `Async`, whose temporaries last to the end of the whole `co_await`.
//
// Cancellation passes through like any other error: a `Cancelled` that ends the body is held,
// not raised (`Outcome::rethrow_if_cancelled` passes it on). Holding it does not undo it.
// Cancellation is sticky, so the holder's next unshielded suspension point raises `Cancelled`
// again; clean-up that must await after a cancellation goes through `with_cleanup`.
//
// The combinator has no frame of its own: its awaiter is a temporary of the awaiting frame,
// holding the body (and the callable), and the body's frame is the only one, destroyed when the
// await ends. It allocates nothing beyond what the body does (a callable that raises before it
// has made its `Async` costs a small stand-in frame, beside the exception itself), it leaves the
// compiler free to elide the frame of a body it inlines, as a plain `co_await` does, and a loop
// of synchronously completing awaits runs in constant stack.
#pragma once

#include <concepts>
#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "async/internal/coroutine/async.h"
#include "async/internal/coroutine/outcome.h"

namespace async::internal::coroutine {

namespace detail {

// `co_await` of an `Async<T>`, but resuming with the outcome instead of raising.
template <class T>
class TryAwaiter {
 public:
  explicit TryAwaiter(Async<T> body) noexcept
      : body_(std::move(body)), awaiter_(body_.operator co_await()) {}

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
    return awaiter_.await_suspend(awaiting);
  }
  Outcome<T> await_resume() { return awaiter_.outcome(); }

 private:
  // The plain awaiter of the body, which can reach the body's promise.
  class Inner : public Async<T>::Awaiter {
   public:
    explicit Inner(typename Async<T>::Awaiter plain) noexcept : Async<T>::Awaiter(plain) {}
    Outcome<T> outcome() {
      Promise<T>& promise = this->frame().promise();
      if (promise.error_) return Outcome<T>::raised(std::move(promise.error_));
      if constexpr (std::is_void_v<T>) {
        return Outcome<T>::returned();
      } else {
        return Outcome<T>::returned(std::move(*promise.value()));
      }
    }
  };

  Async<T> body_;
  Inner awaiter_;
};

// A body that raises `error` when it runs: the stand-in for a callable that raised before it
// made its `Async`.
template <class T>
Async<T> raised(std::exception_ptr error) {
  co_await std::suspend_never{};
  std::rethrow_exception(std::move(error));
}

// The same for a callable, which is called when the await starts.
template <class F>
class TryCallAwaiter {
 public:
  using T = async_value_t<std::invoke_result_t<F&>>;

  explicit TryCallAwaiter(F body) : body_(std::move(body)) {}

  bool await_ready() {
    try {
      started_.emplace(std::invoke(body_));
    } catch (...) {
      // A stand-in body rather than an error slot of our own: beside such a slot the compiler
      // no longer elides the heap frame of a body it inlines, which costs an allocation per
      // await on the common path.
      started_.emplace(raised<T>(std::current_exception()));
    }
    return false;
  }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
    return started_->await_suspend(awaiting);
  }
  Outcome<T> await_resume() { return started_->await_resume(); }

 private:
  // Declared first so that it outlives the frame it made.
  F body_;
  std::optional<TryAwaiter<T>> started_;
};

}  // namespace detail

template <class T>
[[nodiscard]] detail::TryAwaiter<T> try_await(Async<T> body) noexcept {
  return detail::TryAwaiter<T>(std::move(body));
}

template <class F>
requires std::invocable<F&>
[[nodiscard]] detail::TryCallAwaiter<F> try_await(F body) {
  return detail::TryCallAwaiter<F>(std::move(body));
}

}  // namespace async::internal::coroutine
