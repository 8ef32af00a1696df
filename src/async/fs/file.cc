#include "async/fs/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "async/internal/event_loop/jobs.h"
#include "async/internal/event_loop/perform_job.h"
#include "async/internal/fd_util/fd_util.h"
#include "async/internal/fd_util/file_kind.h"
#include "async/internal/fd_util/stat.h"
#include "async/internal/io_handle/io_handle.h"
#include "async/os_error/os_error.h"
#include "core/error.h"

namespace async::fs {

namespace {

namespace ev = internal::event_loop;
using internal::fd_util::FileKind;
using internal::fd_util::Stat;

// Whole-file reads ask for at least this much at a time when the file's size says nothing.
constexpr std::size_t kPiece = 64 * 1024;

// Reads fd from its position to its end, appending to `out`: the first read asks for the bytes
// `expected` says are left (and one more, which finds the end), later ones for at least a
// piece. 0, or the errno of a failed read (what was read before it is dropped).
int read_to_end(int fd, std::size_t expected, std::string& out) {
  std::size_t used = out.size();
  out.resize(used + (expected > 0 ? expected + 1 : kPiece));
  for (;;) {
    ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      int failure = errno;
      out.resize(used);
      return failure;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    if (used == out.size()) out.resize(used + std::max(kPiece, used));
  }
  out.resize(used);
  return 0;
}

// The failures of these jobs are their own (which step failed), so that the caller can name the
// step; the job itself always reports success to the pool.
struct StepFailure {
  enum Step { None, Open, Read, Sync };
  Step step = None;
  int errnum = 0;
};

// The rest of a regular file from its current position, on a worker.
class ReadRestJob : public ev::Job {
 public:
  ReadRestJob(int fd, std::string buffered) : fd_(fd), data_(std::move(buffered)) {}
  std::string& data() { return data_; }
  int failure() const { return failure_; }

 protected:
  void work() override {
    std::size_t expected = 0;
    struct stat st;
    if (::fstat(fd_, &st) == 0 && st.st_size > 0) {
      off_t position = ::lseek(fd_, 0, SEEK_CUR);
      if (position >= 0 && position < st.st_size) {
        expected = static_cast<std::size_t>(st.st_size - position);
      }
    }
    failure_ = read_to_end(fd_, expected, data_);
  }

 private:
  int fd_;
  std::string data_;
  int failure_ = 0;
};

// The whole of `read_file` for a regular file: open, read to the end, sync when asked, close.
// A path that is something else is left open after the open (its descriptor and kind are for the
// caller to take), since its reads may have to wait on the loop; the descriptor is closed here
// when nobody takes it.
class ReadFileJob : public ev::Job {
 public:
  ReadFileJob(std::string path, bool sync) : path_(std::move(path)), sync_(sync) {}
  ~ReadFileJob() override {
    if (fd_ >= 0) ::close(fd_);
  }
  const StepFailure& failure() const { return failure_; }
  // The file was read whole (it is a regular file); otherwise `take` gives its descriptor.
  bool whole() const { return whole_; }
  std::string& data() { return data_; }
  FileKind kind() const { return stat_.kind(); }
  int take() { return std::exchange(fd_, -1); }

 protected:
  void work() override {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return fail(StepFailure::Open, errno);
    if (::fstat(fd_, stat_.raw()) < 0) return fail(StepFailure::Open, errno);
    if (stat_.kind() != FileKind::Regular) return;
    whole_ = true;
    if (int e = read_to_end(fd_, static_cast<std::size_t>(stat_.size()), data_)) {
      return fail(StepFailure::Read, e);
    }
    if (sync_ && ::fsync(fd_) < 0) return fail(StepFailure::Sync, errno);
    ::close(std::exchange(fd_, -1));
  }

 private:
  void fail(StepFailure::Step step, int errnum) {
    failure_ = {step, errnum};
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

  std::string path_;
  bool sync_;
  int fd_ = -1;
  Stat stat_;
  bool whole_ = false;
  std::string data_;
  StepFailure failure_;
};

const char kOpenContext[] = "@fs.open()";
const char kReadContext[] = "@fs.File::read()";
const char kSyncContext[] = "@fs.File::read_file(sync_timestamp=true)";

// A descriptor just opened by path, as a `File`. A FIFO or device opened by path is blocking, and
// its reads and writes run on the loop thread; its open file description is our own, so
// switching it changes nobody else's.
File attach(IOHandlePtr handle) {
  File file(std::move(handle));
  if (internal::fd_util::can_poll(file.handle().kind()))
    internal::fd_util::set_nonblocking(file.fd(), kOpenContext);
  return file;
}

int open_flags(OpenMode mode, SyncMode sync, const OpenOptions& options) {
  int flags = mode == OpenMode::Read ? O_RDONLY : mode == OpenMode::Write ? O_WRONLY : O_RDWR;
  if (sync == SyncMode::Data) flags |= O_DSYNC;
  if (sync == SyncMode::Full) flags |= O_SYNC;
  if (options.append) flags |= O_APPEND;
  if (options.create) flags |= O_CREAT;
  if (options.truncate) flags |= O_TRUNC;
  if (options.nonblocking) flags |= O_NONBLOCK;
  return flags;
}

}  // namespace

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ && handle_->fd() != -1) handle_->close();
    handle_ = std::move(other.handle_);
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

File::~File() {
  // The loop's cleanup marks the handles it closed, so an open handle means a running loop.
  if (handle_ && handle_->fd() != -1) handle_->close();
}

void File::close() {
  handle_->close();
}

Async<std::size_t> File::_direct_read(std::span<char> into) {
  return internal::io_handle::read(*handle_, into, "@fs.File::read()");
}

Async<std::size_t> File::write_once(std::string_view bytes) {
  return internal::io_handle::write(*handle_, bytes, "@fs.File::write()");
}

Async<io::Data> File::read_all() {
  if (handle_->kind() != FileKind::Regular) co_return co_await io::Reader::read_all();
  // The buffered bytes come first, and are lost with a failed read like those of the common way.
  auto job = std::make_shared<ReadRestJob>(handle_->fd(), std::string(buffer_.unread()));
  buffer_.start = 0;
  buffer_.len = 0;
  co_await ev::perform_job_in_worker(job, kReadContext);
  if (job->failure() != 0) throw os_error::OSError(job->failure(), kReadContext);
  co_return io::Data(io::Bytes(std::move(job->data())));
}

Async<File> open(std::string path, OpenMode mode, SyncMode sync, OpenOptions options) {
  int flags = open_flags(mode, sync, options);
  IOHandlePtr handle = co_await ev::open(
      std::move(path), flags, static_cast<mode_t>(options.create.value_or(0)), kOpenContext);
  co_return attach(std::move(handle));
}

Async<File> create(std::string path, int permission, SyncMode sync) {
  return open(std::move(path), OpenMode::Write, sync, {.create = permission, .truncate = true});
}

Async<io::Data> read_file(std::string path, bool sync_timestamp) {
  auto job = std::make_shared<ReadFileJob>(path, sync_timestamp);
  try {
    co_await ev::perform_job_in_worker(job, kOpenContext);
  } catch (const os_error::OSError& e) {
    // No thread for the job: the open never happened.
    throw os_error::OSError(e.errnum(), kOpenContext + (": " + core::quoted(path)));
  }
  const StepFailure& failure = job->failure();
  switch (failure.step) {
    case StepFailure::None:
      break;
    case StepFailure::Open:
      throw os_error::OSError(failure.errnum, kOpenContext + (": " + core::quoted(path)));
    case StepFailure::Read:
      throw os_error::OSError(failure.errnum, kReadContext);
    case StepFailure::Sync:
      throw os_error::OSError(failure.errnum, kSyncContext);
  }
  if (job->whole()) co_return io::Data(io::Bytes(std::move(job->data())));
  int fd = job->take();
  File file = attach(IOHandle::from_fd(fd, job->kind()));
  io::Data data = co_await file.read_all();
  if (sync_timestamp) co_await ev::fsync(file.handle(), kSyncContext);
  file.close();
  co_return data;
}

Async<void> write_file(std::string path, io::Data data, WriteFileOptions options) {
  File file = co_await open(
      std::move(path), OpenMode::Write, options.sync,
      {.append = options.append, .create = options.create, .truncate = options.truncate});
  co_await file.write(data.to_bytes());
  file.close();
}

}  // namespace async::fs
