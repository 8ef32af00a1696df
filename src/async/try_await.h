// `try_await`: awaits a body and hands back its `Outcome` (its value, or the error it raised,
// a cancellation included) instead of raising, for a coroutine that must await before it deals
// with an error. No frame of its own, no allocation; the full contract is in the header below.
#pragma once

#include "async/internal/coroutine/outcome.h"
#include "async/internal/coroutine/try_await.h"

namespace async {
using internal::coroutine::Outcome;
using internal::coroutine::try_await;
}  // namespace async
