// Opening a file that the program reads or writes whole, which has to be a regular file.
//
// A project can hold anything under any name: a FIFO, a socket, a device. Opening a FIFO waits
// for its other end, which would hold a worker (and with it every shutdown, since a job is
// always waited for) for as long as nobody comes, and reading a device may never end. So these
// files are opened without blocking (O_NONBLOCK) and the opened descriptor decides: anything
// but a regular file or a directory is closed again and refused with `NotRegularFile`. A FIFO
// nobody reads cannot be opened for writing without blocking at all (ENXIO, as for a socket);
// that is `NotRegularFile` too. A directory keeps the errors of its own (EISDIR, from the
// first read or from an open for writing), and a regular file is not changed by the flag.
#pragma once

#include <string>

#include "async/async.h"
#include "async/fs/file.h"
#include "core/error.h"

namespace tavik::internal::fsx {

// Text "Not a regular file: " + the path, JSON ["NotRegularFile", path].
class NotRegularFile : public core::Error {
 public:
  explicit NotRegularFile(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  std::string qualified_name() const override;
  std::string to_string() const override;
  nlohmann::ordered_json to_json() const override;

 private:
  std::string path_;
};

// `async::fs::open` with O_NONBLOCK added; raises `NotRegularFile` for what is neither a
// regular file nor a directory (links followed), and the `OSError` of the open otherwise.
async::Async<async::fs::File> open_regular(std::string path, async::fs::OpenMode mode,
                                           async::fs::OpenOptions options = {});

}  // namespace tavik::internal::fsx
