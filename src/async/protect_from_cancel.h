// `protect_from_cancel`: runs a body shielded from cancellation; a cancellation that arrived
// meanwhile is raised once the outermost shield ends.
#pragma once

#include "async/internal/coroutine/protect_from_cancel.h"

namespace async {
using internal::coroutine::protect_from_cancel;
}  // namespace async
