/*
 * Carries out blocking system calls on worker threads and offers them to coroutines as awaitable
 * functions. A wrapper builds a job that owns copies of its inputs, awaits it, and then takes the
 * result on the loop thread; the `work` methods run on the worker and leave their outcome in
 * `ret_`, `err_` and the job's own slots. Resources that a call produced stay with the job until
 * `take`, so the destructor can release them when the waiter is gone. Calls on a path go through a
 * helper that adds the path to the error text.
 */
#include "async/internal/event_loop/jobs.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "async/os_error/os_error.h"
#include "core/error.h"
#include "core/utf8.h"

namespace async::internal::event_loop {

namespace {

std::string with_path(const std::string& context, const std::string& path) {
  return context + ": " + core::quoted(path);
}

// Runs a path job and names the path in the context of its failure.
coroutine::Async<int> perform_path_job(JobPtr job, const std::string& context,
                                       const std::string& path, bool cancellable = false) {
  try {
    // `context` and `path` are references into the calling wrapper's frame. They stay valid across
    // this wait because the wrappers await this coroutine directly.
    co_return co_await perform_job_in_worker(std::move(job), context, cancellable);
  } catch (const os_error::OSError& e) {
    throw os_error::OSError(e.errnum(), with_path(context, path));
  }
}

}  // namespace

// A negative position reads at the file's own offset and advances it; `pread` leaves that offset
// alone. The job only borrows the buffer, which must outlive the call. Linux limits one transfer
// to less than 2 GiB, so the count fits the 32-bit `ret_`.
void ReadJob::work() {
  if (position_ < 0) {
    record(::read(fd_, data_, length_));
  } else {
    record(::pread(fd_, data_, length_, position_));
  }
}

void WriteJob::work() {
  if (position_ < 0) {
    record(::write(fd_, data_, length_));
  } else {
    record(::pwrite(fd_, data_, length_, position_));
  }
}

void OpenJob::work() {
  int fd = ::open(path_.c_str(), flags_ | O_CLOEXEC, mode_);
  if (fd < 0) {
    record(fd);
    return;
  }
  if (::fstat(fd, stat_.raw()) < 0) {
    // Recorded before the close, which could change errno. `opened_` is still false, so the
    // destructor will not close the same number again.
    record(-1);
    ::close(fd);
    return;
  }
  ret_ = fd;
  opened_ = true;
}

// Closes the descriptor only when both calls succeeded and nobody took it, as when the waiter was
// cancelled meanwhile.
OpenJob::~OpenJob() {
  if (opened_ && !taken_) ::close(ret_);
}

int OpenJob::take() {
  taken_ = true;
  return ret_;
}

void StatJob::work() {
  if (follow_) {
    record(::stat(path_.c_str(), stat_.raw()));
  } else {
    record(::lstat(path_.c_str(), stat_.raw()));
  }
}

void FstatJob::work() {
  record(::fstat(fd_, stat_.raw()));
}

void SeekJob::work() {
  // The table is needed because whence 1 means the end and 2 the current position here, the
  // reverse of Linux's own numbering.
  static constexpr int whence_list[] = {SEEK_SET, SEEK_END, SEEK_CUR};
  if (whence_ < 0 || whence_ > 2) {
    ret_ = -1;
    err_ = EINVAL;
    return;
  }
  // The offset goes into the 64-bit `position_`, as 3 GiB (3221225472) would not fit `ret_`, which
  // stays 0 on success.
  position_ = ::lseek(fd_, offset_, whence_list[whence_]);
  if (position_ < 0) record(-1);
}

void SleepJob::work() {
  // A private epoll set with nothing in it: a wait on it is a plain, interruptible sleep.
  int queue = ::epoll_create1(EPOLL_CLOEXEC);
  if (queue < 0) {
    record(-1);
    return;
  }
  // `epoll_wait` insists on room for at least one event, though none can arrive. A negative
  // duration becomes 0, since -1 would wait for ever.
  epoll_event ev;
  ::epoll_wait(queue, &ev, 1, ms_ < 0 ? 0 : static_cast<int>(ms_));
  ::close(queue);
}

void OpendirJob::work() {
  result_.reset(::opendir(input_.c_str()));
  if (!result_) record(-1);
}

void ReaddirJob::work() {
  // `readdir` returns null both at the end and on failure, and only errno tells them apart, so it
  // is cleared first. At the end `entry_` stays empty and `err_` stays 0.
  errno = 0;
  dirent* entry = ::readdir(dir_);
  if (entry) {
    // Copies the name, because the stream may reuse its buffer at the next call.
    entry_ = DirEntry{entry->d_name, entry->d_type};
  } else if (errno != 0) {
    record(-1);
  }
}

void RealpathJob::work() {
  char* real = ::realpath(input_.c_str(), nullptr);
  if (!real) {
    record(-1);
    return;
  }
  result_ = real;
  std::free(real);
}

void GetaddrinfoJob::work() {
  addrinfo hints{};
  hints.ai_flags = AI_ADDRCONFIG;
  // Without a socket type every address comes back once per type, and would be tried thrice.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // `ret_` holds the resolver's own code, not -1 with errno. Only EAI_SYSTEM also sets `err_`;
  // other codes reach the wrapper as a plain result and become text there.
  ret_ = ::getaddrinfo(input_.c_str(), nullptr, &hints, &list);
  if (ret_ == EAI_SYSTEM) err_ = errno;
  if (ret_ == 0) result_.reset(list);
}

namespace {

// Builds the null-terminated pointer array that the spawn calls expect: {"ls", "-l"} gives three
// pointers, the last one null. They point into `items`, which must stay unchanged while the array
// is in use.
std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (std::string& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

// The posix_spawn family returns its error number instead of setting errno, so `rc` carries the
// first failure through the steps and ends up in `err_`; `record` would not fit. Once `rc` is set,
// the remaining setup and the spawn are skipped, but the cleanup at the end still runs.
void SpawnJob::work() {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  // An ignored signal stays ignored across exec, so these are reset explicitly.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGALRM, SIGTERM, SIGCHLD, SIGPIPE}) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The worker's mask blocks SIGPIPE and SIGCHLD for our own sake; a child that kept it would
  // never die of a closed pipe (`yes | head -n 1` would spin for ever) nor see its children end.
  sigset_t unblocked;
  sigemptyset(&unblocked);
  posix_spawnattr_setsigmask(&attr, &unblocked);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (request_.new_process_group) {
    // Group 0 means that the child's own pid becomes the group id, which the destructor relies on
    // when it signals the negative pid.
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);
  int rc = 0;
  int redirects[3] = {request_.stdin_fd, request_.stdout_fd, request_.stderr_fd};
  // A source that is itself a standard descriptor (a process started with one of them closed
  // gets pipes numbered 0 to 2) would be overwritten by an earlier redirection in the child, and
  // one already at its target would keep its close-on-exec flag. Sources above 2 have neither
  // problem.
  int moved[3] = {-1, -1, -1};
  // With stdin_fd 1 and stdout_fd 0, plain redirection would copy 1 over 0 and then 0 back onto 1,
  // losing one source. Copying both to numbers from 3 up first keeps them apart.
  for (int target = 0; target < 3 && rc == 0; ++target) {
    if (redirects[target] >= 0 && redirects[target] < 3) {
      moved[target] = ::fcntl(redirects[target], F_DUPFD_CLOEXEC, 3);
      if (moved[target] < 0) rc = errno;
      redirects[target] = moved[target];
    }
  }
  for (int target = 0; target < 3 && rc == 0; ++target) {
    if (redirects[target] >= 0) {
      // The duplicate at the target has no close-on-exec flag, so it survives into the new program
      // while a close-on-exec source vanishes.
      rc = posix_spawn_file_actions_adddup2(&actions, redirects[target], target);
    }
  }
  if (rc == 0 && request_.stdin_fd < 0 && request_.stdin_null) {
    rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  // Runs in the child before the program starts, so a relative program path containing a '/' is
  // resolved from the new directory.
  if (rc == 0 && request_.cwd) {
    rc = posix_spawn_file_actions_addchdir_np(&actions, request_.cwd->c_str());
  }
  if (rc == 0) {
    std::vector<char*> argv = c_strings(request_.argv);
    std::vector<char*> envp = c_strings(request_.envp);
    pid_t pid = 0;
    if (request_.program.find('/') != std::string::npos) {
      rc = ::posix_spawn(&pid, request_.program.c_str(), &actions, &attr, argv.data(), envp.data());
    } else {
      rc =
          ::posix_spawnp(&pid, request_.program.c_str(), &actions, &attr, argv.data(), envp.data());
    }
    ret_ = rc == 0 ? pid : 0;
  }
  err_ = rc;
  // The child has its own duplicates by now, so the temporary copies are closed whether or not the
  // spawn worked.
  for (int fd : moved) {
    if (fd >= 0) ::close(fd);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
}

SpawnJob::~SpawnJob() {
  // A pid of 0 or below must not reach `kill`: 0 would signal the caller's own process group.
  if (taken_ || err_ != 0 || ret_ <= 0) return;
  ::kill(request_.new_process_group ? -ret_ : ret_, SIGKILL);
  // Repeats when a signal interrupts the wait, so that the killed child does not remain as a
  // zombie.
  while (::waitpid(ret_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

int SpawnJob::take() {
  taken_ = true;
  return ret_;
}

coroutine::Async<IOHandlePtr> open(std::string path, int flags, mode_t mode, std::string context) {
  auto job = std::make_shared<OpenJob>(path, flags, mode);
  co_await perform_path_job(job, context, path);
  // Nothing suspends between taking the descriptor and attaching it, so a cancellation cannot slip
  // in and leave it without an owner.
  int fd = job->take();
  co_return IOHandle::from_fd(fd, job->stat().kind());
}

coroutine::Async<Stat> stat(std::string path, bool follow, std::string context) {
  auto job = std::make_shared<StatJob>(path, follow);
  co_await perform_path_job(job, context, path);
  co_return job->stat();
}

coroutine::Async<void> access(std::string path, int mode, std::string context) {
  co_await perform_path_job(call_job([path, mode] { return ::access(path.c_str(), mode); }),
                            context, path);
}

coroutine::Async<void> remove(std::string path, std::string context) {
  // `std::remove` deletes an empty directory as well as a file.
  co_await perform_path_job(call_job([path] { return std::remove(path.c_str()); }), context, path);
}

coroutine::Async<void> mkdir(std::string path, mode_t mode, std::string context) {
  co_await perform_path_job(call_job([path, mode] { return ::mkdir(path.c_str(), mode); }), context,
                            path);
}

coroutine::Async<void> rmdir(std::string path, std::string context) {
  co_await perform_path_job(call_job([path] { return ::rmdir(path.c_str()); }), context, path);
}

coroutine::Async<DirStream> opendir(std::string path, std::string context) {
  auto job = std::make_shared<OpendirJob>(path);
  co_await perform_path_job(job, context, path);
  co_return job->take();
}

coroutine::Async<std::optional<DirEntry>> readdir(DIR* dir, std::string context) {
  auto job = std::make_shared<ReaddirJob>(dir);
  // The job borrows `dir`, so the stream must stay open until the worker is done with it.
  co_await perform_job_in_worker(job, std::move(context));
  co_return std::move(job->entry());
}

coroutine::Async<std::string> realpath(std::string path, std::string context) {
  auto job = std::make_shared<RealpathJob>(path);
  co_await perform_path_job(job, context, path);
  co_return job->take();
}

coroutine::Async<std::variant<AddrInfoList, std::string>> getaddrinfo(std::string host,
                                                                      std::string context) {
  auto job = std::make_shared<GetaddrinfoJob>(host);
  // The job owns its copy of the host and its result, so the lookup can finish after a cancelled
  // waiter has left.
  int rc = co_await perform_path_job(job, context, host, /*cancellable=*/true);
  if (rc != 0) co_return core::utf8::decode_strict(::gai_strerror(rc));
  co_return job->take();
}

coroutine::Async<int> spawn(SpawnRequest request, std::string context) {
  auto job = std::make_shared<SpawnJob>(std::move(request));
  co_await perform_job_in_worker(job, std::move(context));
  co_return job->take();
}

coroutine::Async<void> fsync(const IOHandle& handle, std::string context) {
  // Copies the number on the caller's side, so the worker never touches the handle, which belongs
  // to the loop thread.
  co_await perform_job_in_worker(call_job([fd = handle.fd()] { return ::fsync(fd); }),
                                 std::move(context));
}

}  // namespace async::internal::event_loop
