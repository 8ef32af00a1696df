// `async::fs::File`: an open file as a byte stream, and the ways to open one.
//
// A `File` is a `Reader` (its own read buffer, empty at open) and a `Writer`. How a transfer is
// made depends on what was opened: regular files are read and written by worker jobs at the
// descriptor's current position, so reads and writes are sequential; pipes, sockets and
// character devices wait for readiness on the loop (they are switched to non-blocking mode when
// opened, so that a read with nothing to read cannot stall the loop thread). One coroutine at a
// time reads or writes one `File`.
//
// Every failure is an `OSError`: opening names "@fs.open()" and the quoted path, reading
// "@fs.File::read()", writing "@fs.File::write()". A `File` is closed by `close` (a second
// `close` aborts with "closing already closed fd") or, when still open, by its destructor.
//
//   File f = co_await fs::open(path, OpenMode::Write, SyncMode::NoSync, {.create = 0644});
//   co_await f.write("hello\n");
//   f.close();
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "async/internal/coroutine/async.h"
#include "async/internal/event_loop/io_handle.h"
#include "async/io/data.h"
#include "async/io/reader.h"
#include "async/io/writer.h"

namespace async::fs {

using internal::event_loop::IOHandle;
using internal::event_loop::IOHandlePtr;

// The access mode of `open`.
enum class OpenMode { Read = 0, Write = 1, ReadWrite = 2 };

// How writes reach the disk: not waited for, data synchronised (O_DSYNC), or data and metadata
// synchronised (O_SYNC).
enum class SyncMode { NoSync = 0, Data = 1, Full = 2 };

class File : public io::Reader, public io::Writer {
 public:
  explicit File(IOHandlePtr handle) : handle_(std::move(handle)) {}
  File(File&& other) noexcept = default;
  File& operator=(File&& other) noexcept;
  ~File() override;

  int fd() const { return handle_->fd(); }
  IOHandle& handle() { return *handle_; }

  // Detaches the descriptor from the loop and closes it; a failing close(2) is ignored.
  void close();

  io::ReaderBuffer& _get_internal_buffer() override { return buffer_; }
  Async<std::size_t> _direct_read(std::span<char> into) override;
  Async<std::size_t> write_once(std::string_view bytes) override;

  // The buffered bytes and the rest of the file. A regular file's rest is read in one job, in
  // pieces of its size; any other kind goes the common way.
  Async<io::Data> read_all() override;

 private:
  IOHandlePtr handle_;
  io::ReaderBuffer buffer_;
};

struct OpenOptions {
  // Every write goes to the end of the file.
  bool append = false;
  // Permission bits for a file that does not exist yet; absent: a missing file is an error.
  std::optional<int> create;
  // Empties an existing file.
  bool truncate = false;
  // The open itself never waits: a FIFO without a writer, say, opens at once instead of
  // holding a worker until one comes (O_NONBLOCK).
  bool nonblocking = false;
};

// Opens `path` with the mode, the sync flag and the options (close-on-exec always).
Async<File> open(std::string path, OpenMode mode, SyncMode sync, OpenOptions options = {});

// Opens `path` for writing, created with `permission` when missing and emptied otherwise.
Async<File> create(std::string path, int permission, SyncMode sync = SyncMode::NoSync);

// The whole file's bytes. With `sync_timestamp` the file is synced after the read (context
// "@fs.File::read_file(sync_timestamp=true)"). A regular file is opened, read, synced when asked
// and closed in one job; its descriptor never outlives the call, also when the caller is
// cancelled.
Async<io::Data> read_file(std::string path, bool sync_timestamp = false);

struct WriteFileOptions {
  SyncMode sync = SyncMode::Data;
  bool append = false;
  // Permission bits for a file that does not exist yet; absent: a missing file is an error.
  std::optional<int> create;
  bool truncate = true;
};

// Writes `data` whole into `path` (by default: replacing the contents of an existing file).
// A failure after the open leaves the file as far as it was written.
Async<void> write_file(std::string path, io::Data data, WriteFileOptions options = {});

}  // namespace async::fs
