// Starting, reaping and ending the children of the command runner and the process manager.
//
// The runner starts each child as the leader of a process group of its own, so that ending a
// run reaches everything the command started (a shell's background jobs included) and not
// only the shell. Ending a group sends SIGTERM to the whole group and, after a short grace,
// SIGKILL. A child's pid stays reserved until it is reaped, so the helpers here signal the
// group before they reap its leader: a signal can then never reach a stranger whose process
// reused the number.
#pragma once

#include <string>
#include <vector>

#include "async/async.h"
#include "async/process/process.h"

namespace tavik::internal::spawn {

using async::Async;

// How long a group ended by SIGTERM may take before it is sent SIGKILL: long enough for a
// well-behaved program to flush and exit, short enough that a time limit stays a limit.
inline constexpr int kTerminationGraceMs = 1000;

// Starts `cmd` as `async::process::spawn` does (same redirections, environment, working
// directory and failures, raised with `context`), but as the leader of a new process group.
Async<int> start_in_own_group(std::string cmd, std::vector<std::string> args,
                              async::process::SpawnOptions options, std::string context);

// Reaps an exited child: its exit code, or 128 plus the signal that killed it. Raises
// `OSError` with the context when waitpid fails.
int collect_exit_status(int pid, const std::string& context);

// SIGTERM, then after the grace SIGKILL, to the group led by `pid` (or to `pid` alone), and
// the child reaped, all from a thread of its own: for a run whose coroutine is going away.
void end_in_background(int pid, bool whole_group);

// In the loop: SIGTERM to the group, a wait of at most the grace for its leader to exit,
// SIGKILL to the group, then the leader's exit waited for; the caller reaps it.
Async<void> end_group(int pid);

}  // namespace tavik::internal::spawn
