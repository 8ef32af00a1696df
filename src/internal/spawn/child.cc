/*
 * Starts child processes, collects their exit status and ends them, either from a coroutine or
 * from a detached thread. Both ways of ending send SIGTERM, allow up to kTerminationGraceMs, then
 * send SIGKILL and wait for the child. A negative pid signals a whole group, which requires the
 * child to lead its own, as start_in_own_group() arranges.
 */
#include "internal/spawn/child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "async/os_error/os_error.h"
#include "async/wait_pid.h"
#include "async/with_timeout.h"

namespace tavik::internal::spawn {

namespace {

// How often the background ender looks whether the child has exited during the grace.
constexpr int kExitPollMs = 10;

void reap_blocking(int pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Whether the child has exited, without reaping it.
bool has_exited(int pid) {
  siginfo_t info{};
  // WNOWAIT leaves an exited child unreaped, so its pid cannot be reused before the later SIGKILL.
  // A failed call counts as exited and ends the polling.
  if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  // With WNOHANG the call also succeeds while the child runs; si_pid is then 0.
  return info.si_pid == pid;
}

}  // namespace

Async<int> start_in_own_group(std::string cmd, std::vector<std::string> args,
                              async::process::SpawnOptions options, std::string context) {
  options.new_process_group = true;
  co_return co_await async::process::spawn(std::move(cmd), std::move(args), std::move(options),
                                           std::move(context));
}

int collect_exit_status(int pid, const std::string& context) {
  // Cleared so that an older error number is not reported.
  errno = 0;
  const int status = async::process::get_process_result(pid);
  if (status < 0) throw async::OSError(errno, context);
  return status;
}

void end_in_background(int pid, bool whole_group) {
  const int target = whole_group ? -pid : pid;
  ::kill(target, SIGTERM);
  std::thread([pid, target]() {
    for (int waited = 0; waited < kTerminationGraceMs && !has_exited(pid); waited += kExitPollMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kExitPollMs));
    }
    ::kill(target, SIGKILL);
    reap_blocking(pid);
  }).detach();
}

Async<void> end_group(int pid) {
  ::kill(-pid, SIGTERM);
  // The result is ignored, since SIGKILL follows whether or not the leader exited in time: other
  // members of the group may remain.
  co_await async::with_timeout_opt(kTerminationGraceMs, [pid]() -> Async<bool> {
    co_await async::wait_pid(pid);
    co_return true;
  });
  // Whatever ignored SIGTERM, the leader included, goes now.
  ::kill(-pid, SIGKILL);
  co_await async::wait_pid(pid);
}

}  // namespace tavik::internal::spawn
