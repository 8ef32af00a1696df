// Children in tests: a process manager serving beside a test's body, and whether a process
// (not necessarily our own child) has ended.
#pragma once

#include "async/async.h"
#include "async/task_group.h"
#include "internal/spawn/manager.h"
#include "testing/runtime/process_ended.h"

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

}  // namespace tavik_testing
