// `with_cleanup`: clean-up that must await, run on every way out of a body.
//
// C++ allows no `co_await` in a catch block or a destructor, so asynchronous clean-up (closing a
// connection, removing a temporary directory) goes through this one combinator:
//
//   co_await with_cleanup([&]() -> Async<void> { co_await use(conn); },
//                         [&]() -> Async<void> { co_await conn.close(); });
//
// The body runs first; then, whether it returned, failed or was cancelled, the clean-up runs
// shielded from cancellation. The body's error wins over a failure of the clean-up; when the
// body returned, a failure of the clean-up is raised, and a cancellation that arrived meanwhile
// is raised once the clean-up is done. Returns the body's value.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "async/internal/coroutine/async.h"
#include "async/internal/coroutine/protect_from_cancel.h"

namespace async::internal::coroutine {

namespace detail {

template <class F>
Async<std::exception_ptr> settle_async(F& body) {
  std::exception_ptr error;
  try {
    error = co_await std::invoke(body).settle();
  } catch (...) {
    error = std::current_exception();
  }
  co_return error;
}

}  // namespace detail

template <class F, class C>
Async<void> with_cleanup(
    F body, C cleanup) requires std::is_void_v<async_value_t<std::invoke_result_t<F&>>> {
  std::exception_ptr error = co_await detail::settle_async(body);
  auto shielded = [&cleanup]() {
    return protect_from_cancel(std::ref(cleanup));
  };
  std::exception_ptr cleanup_error = co_await detail::settle_async(shielded);
  if (error) std::rethrow_exception(error);
  if (cleanup_error) std::rethrow_exception(cleanup_error);
}

template <class F, class C>
Async<async_value_t<std::invoke_result_t<F&>>> with_cleanup(F body, C cleanup) requires(
    !std::is_void_v<async_value_t<std::invoke_result_t<F&>>>) {
  using T = async_value_t<std::invoke_result_t<F&>>;
  std::optional<T> value;
  std::exception_ptr error;
  try {
    value.emplace(co_await std::invoke(body));
  } catch (...) {
    error = std::current_exception();
  }
  auto shielded = [&cleanup]() {
    return protect_from_cancel(std::ref(cleanup));
  };
  std::exception_ptr cleanup_error = co_await detail::settle_async(shielded);
  if (error) std::rethrow_exception(error);
  if (cleanup_error) std::rethrow_exception(cleanup_error);
  co_return std::move(*value);
}

}  // namespace async::internal::coroutine

namespace async {
using internal::coroutine::with_cleanup;
}  // namespace async
