// Anonymous pipes whose ends are byte streams of the event loop.
//
// `pipe()` makes both ends close-on-exec (atomically) and non-blocking, attached to the loop as
// pipes: `PipeRead` is a `Reader` with its own read buffer, `PipeWrite` a `Writer`. Reads and
// writes wait for readiness on the loop and raise `OSError` with "@pipe.PipeRead::read()" or
// "@pipe.PipeWrite::write()" (a write to a pipe whose read end is gone fails with EPIPE). One
// reader and one writer per end at a time. An end is closed by `close` (a second `close`
// aborts with "closing already closed fd") or, when still open, by its destructor.
//
//   auto [r, w] = async::pipe::pipe();
//   co_await w.write("line\n");
//   w.close();
//   auto line = co_await r.read_until("\n");  // "line"
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include "async/internal/coroutine/async.h"
#include "async/internal/event_loop/io_handle.h"
#include "async/io/reader.h"
#include "async/io/writer.h"

namespace async::pipe {

using internal::event_loop::IOHandle;
using internal::event_loop::IOHandlePtr;

class PipeRead : public io::Reader {
 public:
  explicit PipeRead(IOHandlePtr handle) : handle_(std::move(handle)) {}
  PipeRead(PipeRead&&) noexcept = default;
  PipeRead& operator=(PipeRead&& other) noexcept;
  ~PipeRead() override;

  int fd() const { return handle_->fd(); }
  IOHandle& handle() { return *handle_; }
  // Detaches the end from the loop and closes it; a failing close(2) is ignored.
  void close();

  io::ReaderBuffer& _get_internal_buffer() override { return buffer_; }
  Async<std::size_t> _direct_read(std::span<char> into) override;

 private:
  IOHandlePtr handle_;
  io::ReaderBuffer buffer_;
};

class PipeWrite : public io::Writer {
 public:
  explicit PipeWrite(IOHandlePtr handle) : handle_(std::move(handle)) {}
  PipeWrite(PipeWrite&&) noexcept = default;
  PipeWrite& operator=(PipeWrite&& other) noexcept;
  ~PipeWrite() override;

  int fd() const { return handle_->fd(); }
  IOHandle& handle() { return *handle_; }
  // Detaches the end from the loop and closes it; a failing close(2) is ignored.
  void close();

  Async<std::size_t> write_once(std::string_view bytes) override;

 private:
  IOHandlePtr handle_;
};

// A new pipe: its read end first, its write end second. Raises `OSError` with "@pipe.pipe()".
std::pair<PipeRead, PipeWrite> pipe();

}  // namespace async::pipe
