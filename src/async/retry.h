// `retry`: runs an asynchronous body again after each failure.
//
// Runs body (a callable returning `Async<T>`) in the caller's own coroutine and returns the value
// of its first successful run. After a failure E it decides, in this order: E is raised when
// `fatal_error` accepts it, when the caller is being cancelled (a cancellation is never
// retried), or when `max_retry` retries were already made (so `max_retry` N allows N + 1 runs);
// otherwise it waits as `method` says and runs the body again. A cancellation during the wait is
// raised at once. The error of the last run is raised unchanged.
//
//   auto reply = co_await retry(RetryMethod::ExponentialDelay{1000, 2.0, 16000}, 5, nullptr,
//                               [&]() -> Async<Reply> { co_return co_await call(); });
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "async/internal/coroutine/async.h"
#include "async/internal/coroutine/coroutine.h"
#include "async/internal/event_loop/event_loop.h"
#include "async/try_await.h"

namespace async {

struct RetryMethod {
  // Retry at once.
  struct NoDelay {};
  // Wait `delay` milliseconds before every retry.
  struct FixedDelay {
    int delay;
  };
  // Wait `initial` milliseconds, then factor times the previous wait, at most `maximum`.
  struct ExponentialDelay {
    int initial;
    double factor;
    int maximum;
  };

  RetryMethod(NoDelay m) : method(m) {}
  RetryMethod(FixedDelay m) : method(m) {}
  RetryMethod(ExponentialDelay m) : method(m) {}

  std::variant<NoDelay, FixedDelay, ExponentialDelay> method;
};

// The wait after `current` under an exponential policy: factor × current converted to Int with
// saturation (NaN gives 0), then capped by maximum.
int next_exponential_delay(const RetryMethod::ExponentialDelay& method, int current);

// A predicate over the error of a failed run; true makes the error fatal.
using FatalError = std::function<bool(const std::exception_ptr&)>;

template <class F>
auto retry(RetryMethod method, std::optional<int> max_retry, FatalError fatal_error, F body)
    -> Async<internal::coroutine::async_value_t<std::invoke_result_t<F&>>> {
  using T = internal::coroutine::async_value_t<std::invoke_result_t<F&>>;
  int retries = 0;
  int delay = 0;
  if (auto* e = std::get_if<RetryMethod::ExponentialDelay>(&method.method)) delay = e->initial;
  for (;;) {
    Outcome<T> attempt = co_await try_await(std::ref(body));
    if (attempt) co_return std::move(attempt).value();
    const std::exception_ptr& error = attempt.error();
    if (fatal_error && fatal_error(error)) std::rethrow_exception(error);
    if (internal::coroutine::is_being_cancelled()) std::rethrow_exception(error);
    if (max_retry && retries >= *max_retry) std::rethrow_exception(error);
    if (auto* fixed = std::get_if<RetryMethod::FixedDelay>(&method.method)) {
      co_await internal::event_loop::sleep(fixed->delay);
    } else if (auto* e = std::get_if<RetryMethod::ExponentialDelay>(&method.method)) {
      co_await internal::event_loop::sleep(delay);
      delay = next_exponential_delay(*e, delay);
    }
    ++retries;
  }
}

}  // namespace async
