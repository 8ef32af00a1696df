// `Cancelled`, the error a cancelled coroutine receives at its next unshielded suspension
// point, and the cheap check for it.
#pragma once

#include "async/internal/coroutine/cancelled.h"
#include "async/internal/coroutine/coroutine.h"

namespace async {
using internal::coroutine::Cancelled;
using internal::coroutine::is_cancelled_error;
// Raises `Cancelled` now: for work that finds its group stopped before it suspends again.
using internal::coroutine::raise_cancelled;

// Whether the running coroutine has been cancelled: its next unshielded suspension point
// raises `Cancelled`. Tells a cancellation of the caller itself from a `Cancelled` that ended
// only something it awaited.
inline bool current_is_cancelled() {
  return internal::coroutine::current_coroutine().cancelled();
}
}  // namespace async
