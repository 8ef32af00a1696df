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

// One entry of a listing with the kind of the entry itself, links not followed.
struct Entry {
  std::string name;
  FileKind kind = FileKind::Unknown;
  // The errno of the lstat that was to tell the kind (the entry vanished meanwhile, say); 0 when
  // the kind is known. Where the file system records each entry's type, that record gives the
  // kind and no lstat is made.
  int kind_error = 0;
};

// An open directory stream. `close` closes it on the calling thread; one still open when the
// `Directory` goes is closed then. Entries are read in batches, one job for many of them, and
// handed out in the system's order.
class Directory {
 public:
  explicit Directory(internal::event_loop::DirStream stream) : stream_(std::move(stream)) {}

  // The next entry's name, "." and ".." included, in the system's order; none at the end.
  // A failed read is raised once the entries read before it have been handed out.
  Async<std::optional<std::string>> read_next();

  // Every remaining name in the system's order, not joined with the directory's path, read in
  // one job. Without `include_special` "." and ".." are left out; without `include_hidden` every
  // name beginning with "." is (so "." and ".." too). A malformed name raises, and the names
  // after it stay for the next call.
  Async<std::vector<std::string>> read_all(bool include_hidden, bool include_special);

  // Aborts when the stream is already closed or closedir fails.
  void close();

 private:
  // Reads up to `limit` more entries (0: all of them) into `ahead_`.
  Async<void> read_ahead(std::size_t limit);

  internal::event_loop::DirStream stream_;
  // Names read ahead, as the system gave them; `next_` is the first not handed out.
  std::vector<std::string> ahead_;
  std::size_t next_ = 0;
  // The errno of the read that ended the last batch, raised once `ahead_` is handed out.
  int pending_error_ = 0;
  bool at_end_ = false;
};

// Opens `path` for listing ("@fs.opendir()").
Async<Directory> opendir(std::string path);

// The names in `path`, filtered as `Directory::read_all` does; with `sort` ordered shorter
// first, names of equal length by UTF-16 code units ("@fs.readdir()"). One job opens, reads and
// closes the directory, however many entries it holds.
Async<std::vector<std::string>> readdir(std::string path, bool include_hidden, bool include_special,
                                        bool sort = false);

// The entries of `path` with their kinds, filtered as `Directory::read_all` does, in the
// system's order: what `opendir`, `Directory::read_all` and an lstat of every entry kept would
// give ("@fs.opendir()" with the path for a failed open, "@fs.readdir()" for a failed read), in
// one job for the whole directory.
Async<std::vector<Entry>> read_entries(std::string path, bool include_hidden, bool include_special);

// What `read_decodable_entries` found: the entries whose names are UTF-8, and how many it left
// out because theirs are not (of those that pass the filter).
struct DecodableEntries {
  std::vector<Entry> entries;
  std::size_t undecodable = 0;
};

// As `read_entries`, but a name that is not UTF-8 is left out and counted instead of failing
// the listing: for callers that go on with the rest of a directory.
Async<DecodableEntries> read_decodable_entries(std::string path, bool include_hidden,
                                               bool include_special);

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
