// `sleep`: `co_await async::sleep(ms)` wakes after `ms` milliseconds (a cancellation raises
// `Cancelled` at once), for pauses between attempts and for tests that wait a while.
#pragma once

#include "async/internal/event_loop/event_loop.h"

namespace async {
using internal::event_loop::sleep;
}  // namespace async
