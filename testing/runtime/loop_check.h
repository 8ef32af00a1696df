// Runs a test's main coroutine in a real event loop and checks that it left nothing behind:
// no coroutine record, no attached descriptor, timer, child or job waiter, no running or
// pending job, and no descriptor of the process that was not open before.
#pragma once

#include <string>
#include <vector>

#include "async/async.h"
#include "async/internal/event_loop/event_loop.h"

namespace tavik_testing {

// The descriptors open in this process, sorted: those that stay open, naming the same thing,
// over several listings in a row. One that another thread holds only for an instant (a
// sanitizer's probe) is not among them.
std::vector<int> open_fds();

// The open descriptors, as `open_fds` finds them, with what each names ("pipe:[123]", a path),
// so that a descriptor left open, or closed by somebody else meanwhile, can be told apart in a
// failure.
struct FdSnapshot {
  std::vector<int> fds;
  std::vector<std::string> targets;  // one per descriptor
};
FdSnapshot snapshot_fds();

// Checks the state after a loop has ended (gtest expectations).
void expect_nothing_left(const FdSnapshot& fds_before);

// Runs main (a callable returning Async<void>) in a new loop, checks that nothing is left, and
// rethrows main's error.
template <class F>
void run_loop(F main) {
  const FdSnapshot before = snapshot_fds();
  try {
    async::internal::event_loop::with_event_loop(std::move(main));
  } catch (...) {
    expect_nothing_left(before);
    throw;
  }
  expect_nothing_left(before);
}

// Runs an operation already made (an Async starts only when awaited) to its end in a new loop,
// as run_loop does. Its frame moves into the loop and ends there, so the check finds none left.
inline void run_to_end(async::Async<void> operation) {
  run_loop([&]() -> async::Async<void> {
    async::Async<void> inner = std::move(operation);
    co_await inner;
  });
}

}  // namespace tavik_testing
