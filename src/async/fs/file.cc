#include "async/fs/file.h"

#include <fcntl.h>

#include <utility>

#include "async/internal/event_loop/jobs.h"
#include "async/internal/fd_util/fd_util.h"
#include "async/internal/fd_util/file_kind.h"
#include "async/internal/io_handle/io_handle.h"

namespace async::fs {

namespace {

int open_flags(OpenMode mode, SyncMode sync, const OpenOptions& options) {
  int flags = mode == OpenMode::Read ? O_RDONLY : mode == OpenMode::Write ? O_WRONLY : O_RDWR;
  if (sync == SyncMode::Data) flags |= O_DSYNC;
  if (sync == SyncMode::Full) flags |= O_SYNC;
  if (options.append) flags |= O_APPEND;
  if (options.create) flags |= O_CREAT;
  if (options.truncate) flags |= O_TRUNC;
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

Async<File> open(std::string path, OpenMode mode, SyncMode sync, OpenOptions options) {
  int flags = open_flags(mode, sync, options);
  IOHandlePtr handle = co_await internal::event_loop::open(
      std::move(path), flags, static_cast<mode_t>(options.create.value_or(0)), "@fs.open()");
  File file(std::move(handle));
  // A FIFO or device opened by path is blocking, and its reads and writes run on the loop
  // thread; its open file description is our own, so switching it changes nobody else's.
  if (internal::fd_util::can_poll(file.handle().kind()))
    internal::fd_util::set_nonblocking(file.fd(), "@fs.open()");
  co_return file;
}

Async<File> create(std::string path, int permission, SyncMode sync) {
  return open(std::move(path), OpenMode::Write, sync, {.create = permission, .truncate = true});
}

Async<io::Data> read_file(std::string path, bool sync_timestamp) {
  File file = co_await open(std::move(path), OpenMode::Read, SyncMode::NoSync);
  io::Data data = co_await file.read_all();
  if (sync_timestamp)
    co_await internal::event_loop::fsync(file.handle(), "@fs.File::read_file(sync_timestamp=true)");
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
