// The blocking calls that run on worker threads: one `Job` kind per call, and the wrappers
// through which coroutines submit them.
//
// Every wrapper takes a context text naming the API call, waits shielded (except `getaddrinfo`,
// whose wait ends at once with `Cancelled` while the lookup runs on), and raises `OSError` with
// that context on failure; the wrappers that take a path (or a host) extend the context by ": "
// and the quoted path. A kind releases in its destructor any result its waiter did not take:
// the opened descriptor, the directory stream, the canonical path, the address list, and a
// started process (killed and reaped), so a waiter cancelled during the call leaks nothing.
//
// Packages that need a call of their own (the process spawner, the file reader) make the job
// and call `perform_job_in_worker` themselves; the kinds are public for that. A single call
// without a result buffer (access, fsync, remove, mkdir, rmdir, chmod, symlink ...) is a
// `CallJob` around the call.
#pragma once

#include <dirent.h>
#include <netdb.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "async/internal/coroutine/async.h"
#include "async/internal/event_loop/io_handle.h"
#include "async/internal/event_loop/job.h"
#include "async/internal/event_loop/perform_job.h"
#include "async/internal/fd_util/stat.h"

namespace async::internal::event_loop {

using fd_util::Stat;

// read(2) into buffer + offset, or pread(2) at position when position is not negative.
class ReadJob : public Job {
 public:
  ReadJob(int fd, std::uint8_t* buffer, std::size_t offset, std::size_t length,
          std::int64_t position)
      : fd_(fd), data_(buffer + offset), length_(length), position_(position) {}

 protected:
  void work() override;

 private:
  int fd_;
  std::uint8_t* data_;
  std::size_t length_;
  std::int64_t position_;
};

// write(2) from buffer + offset, or pwrite(2) at position when position is not negative.
class WriteJob : public Job {
 public:
  WriteJob(int fd, const std::uint8_t* buffer, std::size_t offset, std::size_t length,
           std::int64_t position)
      : fd_(fd), data_(buffer + offset), length_(length), position_(position) {}

 protected:
  void work() override;

 private:
  int fd_;
  const std::uint8_t* data_;
  std::size_t length_;
  std::int64_t position_;
};

// open(2) with O_CLOEXEC added, then fstat(2) of the new descriptor.
class OpenJob : public Job {
 public:
  OpenJob(std::string path, int flags, mode_t mode)
      : path_(std::move(path)), flags_(flags), mode_(mode) {}
  ~OpenJob() override;
  const Stat& stat() const { return stat_; }
  // The descriptor, now owned by the caller.
  int take();

 protected:
  void work() override;

 private:
  std::string path_;
  int flags_;
  mode_t mode_;
  Stat stat_;
  bool opened_ = false;
  bool taken_ = false;
};

// stat(2), or lstat(2) when not following symbolic links.
class StatJob : public Job {
 public:
  StatJob(std::string path, bool follow) : path_(std::move(path)), follow_(follow) {}
  const Stat& stat() const { return stat_; }

 protected:
  void work() override;

 private:
  std::string path_;
  bool follow_;
  Stat stat_;
};

// A job that is one system call returning -1 with errno on failure: `call()` runs on the worker
// and its result becomes ret (with errno as err). The callable owns what the call needs (a path,
// a mode), so the inputs live as long as the job:
//   call_job([path, mode] { return ::access(path.c_str(), mode); })
template <class Call>
class CallJob : public Job {
 public:
  explicit CallJob(Call call) : call_(std::move(call)) {}

 protected:
  void work() override { record(call_()); }

 private:
  Call call_;
};

template <class Call>
std::shared_ptr<CallJob<Call>> call_job(Call call) {
  return std::make_shared<CallJob<Call>>(std::move(call));
}

class FstatJob : public Job {
 public:
  explicit FstatJob(int fd) : fd_(fd) {}
  const Stat& stat() const { return stat_; }

 protected:
  void work() override;

 private:
  int fd_;
  Stat stat_;
};

// lseek(2); whence 0, 1, 2 mean from the start, the end and the current position.
class SeekJob : public Job {
 public:
  SeekJob(int fd, std::int64_t offset, int whence) : fd_(fd), offset_(offset), whence_(whence) {}
  std::int64_t position() const { return position_; }

 protected:
  void work() override;

 private:
  int fd_;
  std::int64_t offset_;
  int whence_;
  std::int64_t position_ = -1;
};

// Blocks a worker for a duration without any event.
class SleepJob : public Job {
 public:
  explicit SleepJob(std::int64_t ms) : ms_(ms) {}

 protected:
  void work() override;

 private:
  std::int64_t ms_;
};

// A job of one call on a text (a path, a host name) whose result stays in the job until its
// waiter takes it. A result that owns a resource (a directory stream, an address list) frees it
// with the job when nobody took it.
template <class Result>
class ResultJob : public Job {
 public:
  explicit ResultJob(std::string input) : input_(std::move(input)) {}
  Result take() { return std::move(result_); }

 protected:
  std::string input_;
  Result result_{};
};

// The deleter of a C library's resource: `Free` (closedir, freeaddrinfo) called on it.
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* resource) const {
    Free(resource);
  }
};

// An open directory stream, closed when the owner lets go of it (`release` gives it up: the
// caller closes it).
using DirStream = std::unique_ptr<DIR, FreeWith<&::closedir>>;

// opendir(3) of the path.
class OpendirJob : public ResultJob<DirStream> {
 public:
  using ResultJob::ResultJob;

 protected:
  void work() override;
};

// One directory entry, copied out of the stream's buffer on the worker.
struct DirEntry {
  std::string name;
  unsigned char type;  // d_type: DT_REG, DT_DIR, ... or DT_UNKNOWN
};

class ReaddirJob : public Job {
 public:
  explicit ReaddirJob(DIR* dir) : dir_(dir) {}
  // The entry; none at the end of the directory.
  std::optional<DirEntry>& entry() { return entry_; }

 protected:
  void work() override;

 private:
  DIR* dir_;
  std::optional<DirEntry> entry_;
};

// realpath(3) of the path, copied out on the worker.
class RealpathJob : public ResultJob<std::string> {
 public:
  using ResultJob::ResultJob;

 protected:
  void work() override;
};

// The address list of a host-name lookup, freed with its owner.
using AddrInfoList = std::unique_ptr<addrinfo, FreeWith<&::freeaddrinfo>>;

// getaddrinfo(host) for stream sockets of any family, with AI_ADDRCONFIG: one entry per address.
class GetaddrinfoJob : public ResultJob<AddrInfoList> {
 public:
  using ResultJob::ResultJob;

 protected:
  void work() override;
};

// What a child process is started with. A descriptor of -1 leaves the child the parent's own.
struct SpawnRequest {
  std::string program;  // with a '/': used as given; otherwise searched on PATH
  std::vector<std::string> argv;
  std::vector<std::string> envp;  // "KEY=value" entries
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  std::optional<std::string> cwd;
  // The child leads a new process group, so that one signal reaches everything it starts.
  bool new_process_group = false;
  // Without `stdin_fd`: the child's standard input reads /dev/null instead of the parent's.
  bool stdin_null = false;
};

// posix_spawn(p): SIGHUP, SIGINT, SIGQUIT, SIGALRM, SIGTERM, SIGCHLD and SIGPIPE reset to their
// default action in the child, which starts with an empty signal mask (not the worker's).
class SpawnJob : public Job {
 public:
  explicit SpawnJob(SpawnRequest request) : request_(std::move(request)) {}
  // Kills and reaps a child that nobody took.
  ~SpawnJob() override;
  // The pid, now owned by the caller.
  int take();

 protected:
  void work() override;

 private:
  SpawnRequest request_;
  bool taken_ = false;
};

// Wrappers.
coroutine::Async<IOHandlePtr> open(std::string path, int flags, mode_t mode, std::string context);
coroutine::Async<Stat> stat(std::string path, bool follow, std::string context);
coroutine::Async<void> access(std::string path, int mode, std::string context);
coroutine::Async<void> remove(std::string path, std::string context);
coroutine::Async<void> mkdir(std::string path, mode_t mode, std::string context);
coroutine::Async<void> rmdir(std::string path, std::string context);
coroutine::Async<DirStream> opendir(std::string path, std::string context);
// The next entry; none at the end. Errors carry no path.
coroutine::Async<std::optional<DirEntry>> readdir(DIR* dir, std::string context);
coroutine::Async<std::string> realpath(std::string path, std::string context);
// The address list, or the resolver's error text (not raised). A system error (EAI_SYSTEM)
// raises `OSError` with the host in the context.
coroutine::Async<std::variant<AddrInfoList, std::string>> getaddrinfo(std::string host,
                                                                      std::string context);
// The child's pid. Errors carry no path.
coroutine::Async<int> spawn(SpawnRequest request, std::string context);
coroutine::Async<void> fsync(const IOHandle& handle, std::string context);

}  // namespace async::internal::event_loop
