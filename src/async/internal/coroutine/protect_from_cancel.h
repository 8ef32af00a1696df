// `protect_from_cancel`: runs an asynchronous body shielded from cancellation.
//
// While the body runs, no suspension point of the running coroutine raises `Cancelled`, and a
// `cancel` only marks the coroutine. When the body returns and the coroutine was cancelled (before
// or during the body), `Cancelled` is raised then; when the body raises, its own error is raised.
// Inside an enclosing `protect_from_cancel` the body runs unchanged: only the outermost shield
// lifts the protection and raises `Cancelled`.
//
//   co_await protect_from_cancel([&]() -> Async<void> { co_await close_connection(); });
#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "async/internal/coroutine/async.h"
#include "async/internal/coroutine/cancelled.h"
#include "async/internal/coroutine/coroutine.h"

namespace async::internal::coroutine {

namespace detail {

// Clears the shield on every way out of the body.
class Shield {
 public:
  explicit Shield(Coroutine& c) : c_(c) { c_.set_shielded(true); }
  ~Shield() { c_.set_shielded(false); }
  Shield(const Shield&) = delete;
  Shield& operator=(const Shield&) = delete;

 private:
  Coroutine& c_;
};

}  // namespace detail

// `body` is a callable returning `Async<T>`; it lives in this call's frame while it runs.
// Returns the body's value. Aborts outside a coroutine.
template <class F>
Async<async_value_t<std::invoke_result_t<F&>>> protect_from_cancel(F body) {
  using T = async_value_t<std::invoke_result_t<F&>>;
  Coroutine& self = current_coroutine();
  if (self.shielded()) co_return co_await std::invoke(body);
  if constexpr (std::is_void_v<T>) {
    {
      detail::Shield shield(self);
      co_await std::invoke(body);
    }
    if (self.cancelled()) raise_cancelled();
  } else {
    std::optional<T> value;
    {
      detail::Shield shield(self);
      value.emplace(co_await std::invoke(body));
    }
    if (self.cancelled()) raise_cancelled();
    co_return std::move(*value);
  }
}

}  // namespace async::internal::coroutine
