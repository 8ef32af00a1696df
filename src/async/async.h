// `Async<T>`, the result of every asynchronous operation: a lazy, move-only coroutine that
// starts when awaited and hands its value (or its error) back to the awaiting coroutine.
//
// This is the runtime's public name for it; the definition and its full contract live with the
// scheduler's coroutine machinery.
#pragma once

#include "async/internal/coroutine/async.h"

namespace async {
using internal::coroutine::Async;
using internal::coroutine::async_value_t;
}  // namespace async
