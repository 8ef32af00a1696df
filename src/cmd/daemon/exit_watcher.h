// The exit watcher of a task: waits for the task's server process to end and takes the task
// out of the daemon's registry, so that its directory is free for a new task and its id is
// answered "not found".
//
// It never stops the process, and it never fails: an exit with a status other than 0 (128 plus
// the signal for a process killed by one) prints "[ERROR] task process exited with code " and
// the status; a wait that fails prints "[ERROR] waiting for task process failed: " and the
// error; either way the task leaves both maps at once. Only a cancellation (the daemon going
// down) ends it otherwise, and leaves the registry alone.
#pragma once

#include "async/async.h"
#include "cmd/daemon/daemon.h"
#include "internal/spawn/manager.h"

namespace tavik::cmd::daemon {

async::Async<void> watch_exit(Daemon& daemon, Server task, internal::spawn::Process process);

}  // namespace tavik::cmd::daemon
