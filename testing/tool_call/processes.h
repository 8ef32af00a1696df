// Children in tests: a process manager serving beside a test's body, and whether a process
// (not necessarily our own child) has ended.
#pragma once

#include <fstream>
#include <string>

#include "async/async.h"
#include "async/task_group.h"
#include "internal/spawn/manager.h"

namespace tavik_testing {

// Runs body (a callable returning Async<void>) with the manager's serving loop beside it; the
// loop is cancelled when body ends. To be awaited inside a test's loop.
template <class F>
async::Async<void> with_serving_manager(tavik::internal::spawn::Manager& manager, F body) {
  co_await async::with_task_group<void>([&](async::TaskGroup<void>& g) -> async::Async<void> {
    g.spawn_bg([&manager]() { return manager.start(); }, /*no_wait=*/true);
    co_await body();
  });
}

// Whether the process is gone, or is a zombie that nobody has reaped yet (its parent may be an
// init that does not reap).
inline bool has_ended(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("State:", 0) == 0) return line.find('Z') != std::string::npos;
  }
  return true;
}

}  // namespace tavik_testing
