#include "async/process/process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string_view>
#include <thread>

#include "async/internal/coroutine/coroutine.h"
#include "async/internal/event_loop/event_loop.h"
#include "async/internal/event_loop/jobs.h"
#include "async/internal/fd_util/fd_util.h"
#include "async/os_error/os_error.h"
#include "async/try_await.h"

extern char** environ;

namespace async::process {

namespace {

namespace ev = internal::event_loop;

// The status a shell reports for a child killed by a signal: the two cannot be mistaken for a
// clean exit, and callers that show statuses show the familiar number.
constexpr int kSignalStatusBase = 128;

std::vector<std::string> copy_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
  return entries;
}

// Taken before `main` runs, so that later changes of the process environment never reach
// children.
[[maybe_unused]] const std::vector<std::string>& taken_at_start_up = startup_environment();

std::string_view name_of(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

std::vector<std::string> child_environment(const SpawnOptions& options) {
  std::vector<std::string> envp;
  for (const auto& [name, value] : options.env) envp.push_back(name + "=" + value);
  if (options.inherit_env) {
    // An inherited entry of the same name would come later, and the later one is what a
    // child's shell keeps: the override would be lost.
    for (const std::string& entry : startup_environment()) {
      const std::string name(name_of(entry));
      if (options.env.find(name) != options.env.end()) continue;
      if (std::find(options.env_remove.begin(), options.env_remove.end(), name) !=
          options.env_remove.end()) {
        continue;
      }
      envp.push_back(entry);
    }
  }
  return envp;
}

// Reaps `pid` whenever it ends, without keeping the loop alive for a child that ignores its
// SIGTERM: a long-lived server must not gather zombies from cancelled runs.
void reap_in_background(int pid) {
  std::thread([pid]() {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

void TempPipeRead::after_spawn() {
  if (closed_) return;
  closed_ = true;
  end_.close();
}

void TempPipeWrite::after_spawn() {
  if (closed_) return;
  closed_ = true;
  end_.close();
}

std::pair<pipe::PipeRead, std::shared_ptr<ProcessOutput>> read_from_process() {
  auto [read_end, write_end] = pipe::pipe();
  return {std::move(read_end), std::make_shared<TempPipeWrite>(std::move(write_end))};
}

std::pair<std::shared_ptr<ProcessInput>, pipe::PipeWrite> write_to_process() {
  auto [read_end, write_end] = pipe::pipe();
  return {std::make_shared<TempPipeRead>(std::move(read_end)), std::move(write_end)};
}

int get_process_result(int pid) {
  int status = 0;
  int rc;
  do {
    rc = ::waitpid(pid, &status, 0);
  } while (rc < 0 && errno == EINTR);
  if (rc <= 0) return -1;
  if (WIFSIGNALED(status)) return kSignalStatusBase + WTERMSIG(status);
  return WEXITSTATUS(status);
}

const std::vector<std::string>& startup_environment() {
  static const std::vector<std::string> entries = copy_environment();
  return entries;
}

Async<int> spawn(std::string cmd, std::vector<std::string> args, SpawnOptions options,
                 std::string context) {
  ev::SpawnRequest request;
  request.program = cmd;
  request.argv.reserve(args.size() + 1);
  request.argv.push_back(std::move(cmd));
  for (std::string& arg : args) request.argv.push_back(std::move(arg));
  request.cwd = std::move(options.cwd);
  request.new_process_group = options.new_process_group;
  request.stdin_null = options.stdin_null;
  Outcome<int> spawned = co_await try_await([&]() {
    if (options.stdin) {
      request.stdin_fd = options.stdin->fd();
      internal::fd_util::set_blocking(request.stdin_fd, context);
    }
    if (options.stdout) {
      request.stdout_fd = options.stdout->fd();
      internal::fd_util::set_blocking(request.stdout_fd, context);
    }
    if (options.stderr) {
      request.stderr_fd = options.stderr->fd();
      internal::fd_util::set_blocking(request.stderr_fd, context);
    }
    request.envp = child_environment(options);
    return ev::spawn(std::move(request), context);
  });
  if (options.stdin) options.stdin->after_spawn();
  if (options.stdout) options.stdout->after_spawn();
  if (options.stderr) options.stderr->after_spawn();
  co_return std::move(spawned).value();
}

Async<int> wait_for_exit(int pid, std::string context) {
  try {
    co_await ev::wait_pid(pid);
  } catch (...) {
    // A child that leads its own group is ended together with everything it started.
    if (internal::coroutine::is_being_cancelled()) {
      if (::getpgid(pid) == pid) {
        ::kill(-pid, SIGTERM);
      } else {
        terminate_process(pid);
      }
    }
    reap_in_background(pid);
    throw;
  }
  errno = 0;
  int status = get_process_result(pid);
  if (status < 0 && errno != 0) throw OSError(errno, context);
  co_return status;
}

Async<int> run(std::string cmd, std::vector<std::string> args, SpawnOptions options) {
  const std::string context = "@process.run()";
  int pid = co_await spawn(std::move(cmd), std::move(args), std::move(options), context);
  co_return co_await wait_for_exit(pid, context);
}

void terminate_process(int pid) {
  ::kill(pid, SIGTERM);
}

}  // namespace async::process
