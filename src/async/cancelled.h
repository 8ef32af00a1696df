// `Cancelled`, the error a cancelled coroutine receives at its next unshielded suspension
// point, and the cheap check for it.
#pragma once

#include "async/internal/coroutine/cancelled.h"

namespace async {
using internal::coroutine::Cancelled;
using internal::coroutine::is_cancelled_error;
}  // namespace async
