// The file operations the program's own code uses: whole-file reads and durable writes,
// existence and kind tests, canonical paths, sorted directory listings and directory creation.
//
// Every operation here runs its system calls as worker jobs and raises `OSError` with the
// context of the call ("@fs.open()", "@fs.exists()", ...) and the quoted path; text the system
// hands back is decoded as strict UTF-8 (`core::utf8::Malformed`). Reads, writes, `exists` and
// `kind` follow symbolic links; listings report a link as a link.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "async/async.h"
#include "async/io/bytes.h"
#include "internal/fsx/directory_entry.h"
#include "internal/fsx/file_kind.h"
#include "internal/fsx/in_place.h"

namespace tavik::internal::fsx {

using async::Async;

// The permission of files the program writes whole, and of the directories it creates.
inline constexpr int kFilePermission = 0644;
inline constexpr int kDirectoryPermission = 0755;

// The whole file as strict UTF-8 text (a leading byte-order mark stays as U+FEFF). Only a
// regular file is read: it is opened without blocking, and what is neither a regular file nor
// a directory (which fails its read with EISDIR) raises `NotRegularFile` (regular_file.h).
Async<std::string> read_file(std::string_view path);

// Replaces the file's contents with the bytes (the text as UTF-8) as one step, so that the file
// is never found cut, and synchronised to the device: through a temporary file beside it that
// is renamed over it (see replace_file.h). Links are followed, the file keeps its permission;
// a missing file is created with 0644, its directory is not. What exists and is neither a
// regular file nor a directory (a FIFO, a device) raises `NotRegularFile` and is not opened.
// A failure leaves the old file whole. Where the file cannot be replaced that way, `in_place`
// says what happens. The one way to write a user's file.
Async<void> write_bytes_to_file(std::string_view path, async::io::Bytes bytes,
                                InPlace in_place = InPlace::KeepingOldContents);
Async<void> write_to_file(std::string_view path, std::string_view text,
                          InPlace in_place = InPlace::KeepingOldContents);

// Whether the path exists; only ENOENT gives false, so a dangling link is absent.
Async<bool> exists(std::string_view path);

// What the path is, links followed.
Async<FileKind> kind(std::string_view path);

// Whether the path exists and is (or links to) a regular file.
Async<bool> exists_as_file(std::string_view path);

// The canonical absolute path, every link resolved; a missing component raises.
Async<std::string> resolve(std::string_view path);

// Every entry of the directory but "." and "..", hidden ones included, with the kind of the
// entry itself, sorted by `compare`. The first failure (also an entry that vanished before its
// kind was read) fails the whole listing.
Async<std::vector<DirectoryEntry>> list_directory(std::string_view directory);

// A listing that left out the entries whose names are not UTF-8, and how many those were.
struct Listing {
  std::vector<DirectoryEntry> entries;
  std::size_t undecodable = 0;
};

// As `list_directory`, but an entry whose name is not UTF-8 (which no text of the system can
// name) is left out and counted instead of failing the listing.
Async<Listing> list_decodable_entries(std::string_view directory);

// The system's own directory in a working directory: conversations, the todo list, job output.
inline constexpr std::string_view kAgentDirectory = ".vornagent";

// Creates `relative` (one or more components) in `base`'s agent directory, with whatever is
// missing on the way, as `make_directory` does, and returns its path. When this creates the agent
// directory itself, it writes a ".gitignore" holding "*" into it, as tool caches that live
// inside a repository do, so that git neither shows nor takes the system's state; an agent
// directory that was there already is left as it is.
Async<std::string> make_agent_directory(std::string_view base, std::string_view relative);

// Creates the path with 0755; with `recursive` its missing ancestors first, outermost first.
// With `exist_ok` a directory that appeared meanwhile (EEXIST) is no failure. An existing path
// is left alone whatever its kind. A failure leaves the directories already made.
Async<void> make_directory(std::string_view path, bool recursive = true, bool exist_ok = true);

}  // namespace tavik::internal::fsx
