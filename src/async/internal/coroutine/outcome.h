// `Outcome<T>`: what awaiting a body came to, its value or the error it raised.
//
// `try_await` (try_await.h) is where outcomes come from. An outcome holds exactly one of the two:
// a value (none for `Outcome<void>`) when the body returned, or the non-null error when it
// raised. It is a plain value: holding it keeps the error alive, and nothing is raised until the
// holder asks (`value`, `rethrow_if_cancelled`). That is the point of it, since C++ allows no
// `co_await` in a catch block: a coroutine that must await before it deals with an error (answer
// the peer, release a child, write a record) holds the error in an outcome instead.
//
//   Outcome<Request> read = co_await try_await(connection.read_request());
//   if (!read) co_await connection.refuse(refusal_of(read.error()));
#pragma once

#include <exception>
#include <optional>
#include <utility>

#include "async/internal/coroutine/cancelled.h"

namespace async::internal::coroutine {

namespace detail {

// The error half, the same for every value type.
class OutcomeError {
 public:
  // True when the body returned.
  bool has_value() const noexcept { return !error_; }
  explicit operator bool() const noexcept { return has_value(); }

  // The error the body raised; null when it returned.
  const std::exception_ptr& error() const& noexcept { return error_; }
  std::exception_ptr error() && noexcept { return std::move(error_); }

  // Raises the held error again when it is a `Cancelled`: for a holder that deals with every
  // failure but cancellation, which must go on up.
  void rethrow_if_cancelled() const {
    if (error_ && is_cancelled_error(error_)) std::rethrow_exception(error_);
  }

 protected:
  OutcomeError() = default;
  explicit OutcomeError(std::exception_ptr error) noexcept : error_(std::move(error)) {}
  void rethrow_if_raised() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::exception_ptr error_;
};

}  // namespace detail

template <class T>
class [[nodiscard]] Outcome : public detail::OutcomeError {
 public:
  // A body that returned the value made of `args`.
  template <class... A>
  static Outcome returned(A&&... args) {
    Outcome o;
    o.value_.emplace(std::forward<A>(args)...);
    return o;
  }
  // A body that raised `error` (not null).
  static Outcome raised(std::exception_ptr error) noexcept { return Outcome(std::move(error)); }

  // The value; only when the body returned.
  T& operator*() & noexcept { return *value_; }
  const T& operator*() const& noexcept { return *value_; }
  T&& operator*() && noexcept { return std::move(*value_); }
  T* operator->() noexcept { return &*value_; }
  const T* operator->() const noexcept { return &*value_; }

  // The value, or the body's error raised again.
  T& value() & {
    rethrow_if_raised();
    return *value_;
  }
  T value() && {
    rethrow_if_raised();
    return std::move(*value_);
  }

 private:
  Outcome() = default;
  explicit Outcome(std::exception_ptr error) noexcept : OutcomeError(std::move(error)) {}

  std::optional<T> value_;
};

template <>
class [[nodiscard]] Outcome<void> : public detail::OutcomeError {
 public:
  static Outcome returned() noexcept { return Outcome(); }
  static Outcome raised(std::exception_ptr error) noexcept { return Outcome(std::move(error)); }

  // Returns, or raises the body's error again.
  void value() const { rethrow_if_raised(); }

 private:
  Outcome() = default;
  explicit Outcome(std::exception_ptr error) noexcept : OutcomeError(std::move(error)) {}
};

}  // namespace async::internal::coroutine
