#include "internal/spawn/child.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <thread>

#include "async/internal/coroutine/protect_from_cancel.h"
#include "async/internal/event_loop/event_loop.h"
#include "async/internal/event_loop/job.h"
#include "async/internal/event_loop/perform_job.h"
#include "async/internal/fd_util/fd_util.h"
#include "async/os_error/os_error.h"
#include "async/with_timeout.h"

namespace tavik::internal::spawn {

namespace {

namespace ev = async::internal::event_loop;

// The status a shell reports for a child killed by a signal, as the process library does.
constexpr int kSignalStatusBase = 128;
// How often the background ender looks whether the child has exited during the grace.
constexpr int kExitPollMs = 10;

std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (std::string& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

void reap_blocking(int pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// posix_spawn(p) into a new process group, with the signal defaults of the process library.
class GroupSpawnJob : public ev::Job {
 public:
  GroupSpawnJob(std::string program, std::vector<std::string> argv, std::vector<std::string> envp,
                const int (&fds)[3], std::optional<std::string> cwd)
      : program_(std::move(program)),
        argv_(std::move(argv)),
        envp_(std::move(envp)),
        fds_{fds[0], fds[1], fds[2]},
        cwd_(std::move(cwd)) {}
  // Ends a child that nobody took (its waiter was cancelled during the start).
  ~GroupSpawnJob() override {
    if (taken_ || err_ != 0 || ret_ <= 0) return;
    ::kill(-ret_, SIGKILL);
    reap_blocking(ret_);
  }
  int take() {
    taken_ = true;
    return ret_;
  }

 protected:
  void work() override {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGALRM, SIGTERM, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    int rc = 0;
    for (int target = 0; target < 3 && rc == 0; ++target) {
      if (fds_[target] >= 0) rc = posix_spawn_file_actions_adddup2(&actions, fds_[target], target);
    }
    if (rc == 0 && cwd_) rc = posix_spawn_file_actions_addchdir_np(&actions, cwd_->c_str());
    if (rc == 0) {
      std::vector<char*> argv = c_strings(argv_);
      std::vector<char*> envp = c_strings(envp_);
      pid_t pid = 0;
      rc = program_.find('/') != std::string::npos
               ? ::posix_spawn(&pid, program_.c_str(), &actions, &attr, argv.data(), envp.data())
               : ::posix_spawnp(&pid, program_.c_str(), &actions, &attr, argv.data(), envp.data());
      ret_ = rc == 0 ? pid : 0;
    }
    err_ = rc;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }

 private:
  std::string program_;
  std::vector<std::string> argv_;
  std::vector<std::string> envp_;
  int fds_[3];
  std::optional<std::string> cwd_;
  bool taken_ = false;
};

// The entries of `env` first, then the start-up environment without the names `env` sets, so
// that a given entry always wins over the inherited one.
std::vector<std::string> child_environment(const async::process::SpawnOptions& options) {
  std::vector<std::string> envp;
  for (const auto& [name, value] : options.env) envp.push_back(name + "=" + value);
  if (options.inherit_env) {
    for (const std::string& entry : async::process::startup_environment()) {
      if (options.env.find(entry.substr(0, entry.find('='))) == options.env.end()) {
        envp.push_back(entry);
      }
    }
  }
  return envp;
}

// Whether the child has exited, without reaping it.
bool has_exited(int pid) {
  siginfo_t info{};
  if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid == pid;
}

}  // namespace

Async<int> start_in_own_group(std::string cmd, std::vector<std::string> args,
                              async::process::SpawnOptions options, std::string context) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(cmd);
  for (std::string& arg : args) argv.push_back(std::move(arg));
  int pid = -1;
  std::exception_ptr failure;
  try {
    int fds[3] = {-1, -1, -1};
    if (options.stdin) fds[0] = options.stdin->fd();
    if (options.stdout) fds[1] = options.stdout->fd();
    if (options.stderr) fds[2] = options.stderr->fd();
    for (int fd : fds) {
      if (fd >= 0) async::internal::fd_util::set_blocking(fd, context);
    }
    auto job = std::make_shared<GroupSpawnJob>(std::move(cmd), std::move(argv),
                                               child_environment(options), fds, options.cwd);
    co_await ev::perform_job_in_worker(job, context);
    pid = job->take();
  } catch (...) {
    failure = std::current_exception();
  }
  // The parent's copies go whatever happened, so the parent sees the end of every pipe.
  if (options.stdin) options.stdin->after_spawn();
  if (options.stdout) options.stdout->after_spawn();
  if (options.stderr) options.stderr->after_spawn();
  if (failure) std::rethrow_exception(failure);
  co_return pid;
}

int collect_exit_status(int pid, const std::string& context) {
  int status = 0;
  int rc;
  do {
    rc = ::waitpid(pid, &status, 0);
  } while (rc < 0 && errno == EINTR);
  if (rc <= 0) throw async::OSError(errno, context);
  if (WIFSIGNALED(status)) return kSignalStatusBase + WTERMSIG(status);
  return WEXITSTATUS(status);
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
  co_await async::with_timeout_opt(kTerminationGraceMs, [pid]() -> Async<bool> {
    co_await ev::wait_pid(pid);
    co_return true;
  });
  // Whatever ignored SIGTERM, the leader included, goes now.
  ::kill(-pid, SIGKILL);
  co_await ev::wait_pid(pid);
}

}  // namespace tavik::internal::spawn
