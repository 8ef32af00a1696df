// Directories (`async::fs`): listing, creation, removal, kinds, existence and canonical paths.
//
// Every call that can block in the kernel runs as a worker job. Failures raise `OSError` with
// the context of the API call; for the calls that take a path the context ends with ": " and
// the quoted path ("@fs.mkdir(): \"/tmp/x\""), while reading entries ("@fs.readdir()") names
// none. Names coming back from the system are decoded as strict UTF-8 (`core::utf8::Malformed`).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "async/internal/coroutine/async.h"
#include "async/internal/event_loop/jobs.h"
#include "async/internal/fd_util/file_kind.h"

namespace async::fs {

using internal::fd_util::FileKind;

// An open directory stream. `close` closes it on the calling thread; one still open when the
// `Directory` goes is closed then.
class Directory {
 public:
  explicit Directory(internal::event_loop::DirStream stream) : stream_(std::move(stream)) {}

  // The next entry's name, "." and ".." included, in the system's order; none at the end.
  Async<std::optional<std::string>> read_next();

  // Every remaining name in the system's order, not joined with the directory's path. Without
  // `include_special` "." and ".." are left out; without `include_hidden` every name beginning
  // with "." is (so "." and ".." too).
  Async<std::vector<std::string>> read_all(bool include_hidden, bool include_special);

  // Aborts when the stream is already closed or closedir fails.
  void close();

 private:
  internal::event_loop::DirStream stream_;
};

// Opens `path` for listing ("@fs.opendir()").
Async<Directory> opendir(std::string path);

// The names in `path`, filtered as `Directory::read_all` does; with `sort` ordered shorter
// first, names of equal length by UTF-16 code units ("@fs.readdir()").
Async<std::vector<std::string>> readdir(std::string path, bool include_hidden, bool include_special,
                                        bool sort = false);

// Removes the directory `path` ("@fs.rmdir()"). With `recursive` its contents go first, one
// entry at a time: directories by recursion, everything else (symbolic links included, whose
// targets stay untouched) by remove. The first failure stops the walk and is raised.
Async<void> rmdir(std::string path, bool recursive);

// Whether `path` exists, symbolic links followed (a dangling link is absent). Only a missing
// path gives false; any other failure raises ("@fs.exists()").
Async<bool> exists(std::string path);

// What `path` is; `follow_symlink` decides whether a link or its target is looked at
// ("@fs.kind()").
Async<FileKind> kind(std::string path, bool follow_symlink);

// Creates one directory ("@fs.mkdir()").
Async<void> mkdir(std::string path, int permission);

// The canonical absolute path, links resolved ("@fs.realpath()").
Async<std::string> realpath(std::string path);

}  // namespace async::fs
