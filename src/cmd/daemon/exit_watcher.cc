/*
 * Turns the end of a task's server process into the removal of its task: an exit and a failed wait
 * both fall through to the removal.
 */
#include "cmd/daemon/exit_watcher.h"

#include <exception>
#include <string>

#include "async/cancelled.h"
#include "core/error_forms.h"

namespace tavik::cmd::daemon {

async::Async<void> watch_exit(Daemon& daemon, Server task, internal::spawn::Process process) {
  try {
    const int code = co_await process.wait();
    if (code != 0) daemon.print("[ERROR] task process exited with code " + std::to_string(code));
  } catch (...) {
    std::exception_ptr failure = std::current_exception();
    // Rethrown before the removal below, so a cancelled watcher leaves the task registered.
    if (async::is_cancelled_error(failure)) throw;
    daemon.print("[ERROR] waiting for task process failed: " + shown(core::error_text(failure)));
  }
  daemon.unregister_task(task);
}

}  // namespace tavik::cmd::daemon
