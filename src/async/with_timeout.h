// Time limits around an asynchronous body.
//
// `co_await with_timeout(ms, body)` runs body (a callable returning `Async<T>`) in a task group
// beside a sleeping child. The body's value is returned when it ends first (the sleeper is then
// cancelled, so the call never waits for the limit); the body's own error is raised when it
// fails first; when the limit passes first, the body is cancelled, and once it has unwound the
// error value is raised (`TimeoutError` unless the caller gives its own). `with_timeout_opt`
// returns an absent value instead of raising. The limit counts from the body's first
// suspension, so a body that never suspends returns its value even with a limit of 0. No timer
// outlives the call.
//
// The sleeper is only ever cancelled once the group has stopped running (the body ended, or the
// caller was cancelled), where a `Cancelled` end and a plain end of a child are the same to the
// group: so it simply returns instead of unwinding a `Cancelled`, which keeps the common case,
// a body that finishes in time, free of exceptions.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "async/internal/coroutine/async.h"
#include "async/internal/event_loop/event_loop.h"
#include "async/task_group.h"
#include "async/timeout_error.h"

namespace async {

namespace detail {

template <class F>
using body_value_t = internal::coroutine::async_value_t<std::invoke_result_t<F&>>;

template <class F>
Async<body_value_t<F>> with_timeout_error(std::int64_t ms, F body, std::exception_ptr error) {
  using T = body_value_t<F>;
  co_return co_await with_task_group<T>([ms, &body, error](TaskGroup<T>& g) -> Async<T> {
    // A caller cancelled before the body started has stopped the group already: the body then
    // unwinds at its first suspension, and no sleeper may be spawned into the stopped group.
    if (g.state() == GroupState::Running) {
      g.spawn_coroutine(
          [ms, error]() -> Async<void> {
            if (co_await internal::event_loop::sleep_or_cancel(ms)) std::rethrow_exception(error);
          },
          /*no_wait=*/true, /*allow_failure=*/false);
    }
    co_return co_await std::invoke(body);
  });
}

}  // namespace detail

// Raises `TimeoutError` when the limit passes first.
template <class F>
Async<detail::body_value_t<F>> with_timeout(std::int64_t ms, F body) {
  return detail::with_timeout_error(ms, std::move(body), std::make_exception_ptr(TimeoutError()));
}

// Raises `error` (any exception object) when the limit passes first.
template <class F, class E>
Async<detail::body_value_t<F>> with_timeout(std::int64_t ms, F body, E error) {
  return detail::with_timeout_error(ms, std::move(body), std::make_exception_ptr(std::move(error)));
}

// The body's value, or absent when the limit passes first.
template <class F>
Async<std::optional<detail::body_value_t<F>>> with_timeout_opt(std::int64_t ms, F body) {
  using T = detail::body_value_t<F>;
  static_assert(!std::is_void_v<T>, "with_timeout_opt needs a body with a value");
  using R = std::optional<T>;
  co_return co_await with_task_group<R>([ms, &body](TaskGroup<R>& g) -> Async<R> {
    if (g.state() == GroupState::Running) {
      g.spawn_coroutine(
          [ms, &g]() -> Async<void> {
            if (co_await internal::event_loop::sleep_or_cancel(ms)) g.return_immediately(R());
          },
          /*no_wait=*/true, /*allow_failure=*/false);
    }
    co_return R(co_await std::invoke(body));
  });
}

}  // namespace async
