// Runs a test's main coroutine in a real event loop and checks that it left nothing behind:
// no coroutine record, no attached descriptor, timer, child or job waiter, no running or
// pending job, and no descriptor of the process that was not open before.
#pragma once

#include <string>
#include <vector>

#include "async/internal/event_loop/event_loop.h"

namespace tavik_testing {

// The descriptors open in this process, sorted.
std::vector<int> open_fds();

// Checks the state after a loop has ended (gtest expectations).
void expect_nothing_left(const std::vector<int>& fds_before);

// Runs main (a callable returning Async<void>) in a new loop, checks that nothing is left, and
// rethrows main's error.
template <class F>
void run_loop(F main) {
  std::vector<int> before = open_fds();
  try {
    async::internal::event_loop::with_event_loop(std::move(main));
  } catch (...) {
    expect_nothing_left(before);
    throw;
  }
  expect_nothing_left(before);
}

}  // namespace tavik_testing
