// The building blocks of a wait defined outside the runtime: an awaiter derives from
// `ListNode` to sit in an `IntrusiveList` of waiters (so waiting allocates nothing), registers
// itself, delegates parking to a `Suspend` member, and unlinks itself in its own
// `await_resume`. Whoever has what the waiters want pops them and wakes their coroutine
// (`suspend.coroutine().wake()`); a cancelled waiter resumes with `Suspend::interrupted()` true
// and `Suspend::await_resume()` raising `Cancelled`.
#pragma once

#include "async/internal/coroutine/coroutine.h"
#include "async/internal/coroutine/intrusive_list.h"

namespace async {
using internal::coroutine::IntrusiveList;
using internal::coroutine::ListNode;
using internal::coroutine::Suspend;
}  // namespace async
