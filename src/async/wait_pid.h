// `wait_pid`: waits until a child process has exited, without reaping it, so that the caller
// decides when its pid (and its process group id) may be reused.
#pragma once

#include "async/internal/event_loop/event_loop.h"

namespace async {
using internal::event_loop::wait_pid;
}  // namespace async
