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
#include <type_traits>
#include <utility>

#include "async/internal/coroutine/async.h"
#include "async/internal/coroutine/outcome.h"
#include "async/internal/coroutine/protect_from_cancel.h"
#include "async/internal/coroutine/try_await.h"

namespace async::internal::coroutine {

template <class F, class C>
Async<async_value_t<std::invoke_result_t<F&>>> with_cleanup(F body, C cleanup) {
  using T = async_value_t<std::invoke_result_t<F&>>;
  Outcome<T> ended = co_await try_await(std::ref(body));
  Outcome<void> cleaned =
      co_await try_await([&cleanup]() { return protect_from_cancel(std::ref(cleanup)); });
  if (!ended) std::rethrow_exception(std::move(ended).error());
  cleaned.value();
  co_return std::move(ended).value();
}

}  // namespace async::internal::coroutine

namespace async {
using internal::coroutine::with_cleanup;
}  // namespace async
