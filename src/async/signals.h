// Stopping on a signal: SIGTERM and SIGINT (or any other catchable signal) as events that a
// coroutine can wait for, so that a program asked to stop cancels its work and lets its clean-up
// run (child process groups ended, files left whole) instead of dying on the spot.
//
//   // in main: serve until stopped, then return once everything has unwound
//   std::optional<int> stopped_by = co_await async::cancel_on_signal({SIGTERM, SIGINT}, serve);
//
// A signal is caught only while something waits for it: a `SignalCatcher` lives (see
// async/internal/event_loop/signals.h for its contract), or a `wait_for_signal` or
// `cancel_on_signal` runs. Before and after, it takes its usual action, so a second SIGTERM
// during the clean-up that the first one started ends the process at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "async/async.h"
#include "async/internal/event_loop/signals.h"
#include "async/task_group.h"

namespace async {

using internal::event_loop::SignalCatcher;

// Waits until one of `signals` arrives and returns its number; the signals are caught from the
// call on. Raises `Cancelled` when cancelled first, and `OSError` ("sigaction") for a signal that
// cannot be caught.
Async<int> wait_for_signal(std::vector<int> signals);

// Runs body (a callable returning `Async<void>`) until it ends or one of `signals` arrives,
// whichever comes first. On a signal, body is cancelled and, once it has unwound, the signal's
// number is returned; when body ends first, the result is absent. Body's own error (other than
// the cancellation a signal caused) is raised. The signals are caught from the call on, before
// body starts, until the first of them arrives.
template <class F>
Async<std::optional<int>> cancel_on_signal(std::vector<int> signals, F body) {
  using R = std::optional<int>;
  auto catcher = std::make_unique<SignalCatcher>(signals);
  co_return co_await with_task_group<R>([&catcher, &body](TaskGroup<R>& g) -> Async<R> {
    // A caller cancelled before this body started has stopped the group: no watcher may be
    // spawned into it, and the body unwinds at its first suspension.
    if (g.state() == GroupState::Running) {
      g.spawn_bg(
          [&g, catcher = std::move(catcher)]() mutable -> Async<void> {
            int signal = co_await catcher->next();
            // From here on the signals take their usual action again.
            catcher.reset();
            g.return_immediately(R(signal));
          },
          /*no_wait=*/true);
    }
    co_await std::invoke(body);
    co_return R();
  });
}

}  // namespace async
