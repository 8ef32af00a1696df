/*
 * Gives each end of an anonymous pipe an owner that reads or writes through its event-loop handle.
 * `pipe` makes both descriptors non-blocking before wrapping them, and the handles then carry all
 * later I/O. An explicit `close` goes straight to the handle, while assignment and destruction
 * first check that there is something left to close.
 */
#include "async/pipe/pipe.h"

#include <unistd.h>

#include "async/internal/fd_util/fd_util.h"
#include "async/internal/fd_util/file_kind.h"
#include "async/internal/io_handle/io_handle.h"

namespace async::pipe {

namespace {

// The loop's cleanup marks the handles it closed, so an open handle means a running loop.
void close_if_open(const IOHandlePtr& handle) {
  // Null covers an end whose handle was moved away, -1 one that is already closed.
  if (handle && handle->fd() != -1) handle->close();
}

}  // namespace

PipeRead& PipeRead::operator=(PipeRead&& other) noexcept {
  if (this != &other) {
    // The end held so far is closed before its handle is replaced. Without the self-check,
    // assigning an end to itself would close the handle it is meant to keep.
    close_if_open(handle_);
    handle_ = std::move(other.handle_);
    // Bytes read ahead but not yet consumed move along with the end.
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

PipeRead::~PipeRead() {
  close_if_open(handle_);
}

void PipeRead::close() {
  handle_->close();
}

Async<std::size_t> PipeRead::_direct_read(std::span<char> into) {
  return internal::io_handle::read(*handle_, into, "@pipe.PipeRead::read()");
}

PipeWrite& PipeWrite::operator=(PipeWrite&& other) noexcept {
  if (this != &other) {
    close_if_open(handle_);
    handle_ = std::move(other.handle_);
  }
  return *this;
}

PipeWrite::~PipeWrite() {
  close_if_open(handle_);
}

void PipeWrite::close() {
  handle_->close();
}

Async<std::size_t> PipeWrite::write_once(std::string_view bytes) {
  return internal::io_handle::write(*handle_, bytes, "@pipe.PipeWrite::write()");
}

std::pair<PipeRead, PipeWrite> pipe() {
  const std::string context = "@pipe.pipe()";
  internal::fd_util::PipeEnds ends = internal::fd_util::pipe(context);
  // No handle owns the raw descriptors yet, so a failure here has to close both by hand.
  try {
    internal::fd_util::set_nonblocking(ends.read_end, context);
    internal::fd_util::set_nonblocking(ends.write_end, context);
  } catch (...) {
    ::close(ends.read_end);
    ::close(ends.write_end);
    throw;
  }
  using internal::fd_util::FileKind;
  PipeRead read_end(IOHandle::from_fd(ends.read_end, FileKind::Pipe));
  PipeWrite write_end(IOHandle::from_fd(ends.write_end, FileKind::Pipe));
  return {std::move(read_end), std::move(write_end)};
}

}  // namespace async::pipe
