/*
 * Forwards both clocks to the event loop's time functions, so callers and loop timers can share
 * one source.
 */
#include "async/process.h"

#include <cstdio>
#include <cstdlib>

#include "async/internal/event_loop/poller.h"

namespace async {

std::int64_t now() {
  return internal::event_loop::get_ms_since_epoch();
}

std::int64_t monotonic_now() {
  return internal::event_loop::get_monotonic_ms();
}

void exit(int status) {
  // The stack is not unwound, so the destructors of callers' locals do not run.
  std::exit(status);
}

}  // namespace async
