// `run_async_main`: the process entry of both executables.
//
// Runs main (a callable returning `Async<void>`) as the main coroutine of a new event loop until
// no work is left. When main (or the loop) fails, prints the error's text form and a newline on
// standard output and ends the process with exit status 1; it never returns from a failure.
#pragma once

#include <exception>
#include <utility>

#include "async/internal/event_loop/event_loop.h"

namespace async {

namespace detail {
// Prints the error's text form as one line on standard output and exits with status 1.
[[noreturn]] void exit_with_error(const std::exception_ptr& error);
}  // namespace detail

template <class F>
void run_async_main(F main) {
  try {
    internal::event_loop::with_event_loop(std::move(main));
  } catch (...) {
    detail::exit_with_error(std::current_exception());
  }
}

}  // namespace async
