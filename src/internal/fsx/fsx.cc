/*
 * Builds whole-file reads, replacing writes, path tests, listings and directory creation on the
 * runtime's file layer. Reading goes through `open_regular` and writing through `replace_file`,
 * which hold the rules on file kinds and on replacement. Both listings end in `sorted_entries`,
 * and `make_agent_directory` is put together from `exists`, `make_directory` and `write_to_file`.
 * Paths come in as views, some of which are read again after a suspension, so the caller keeps the
 * text alive until the operation is done.
 */
#include "internal/fsx/fsx.h"

#include <algorithm>

#include "async/fs/directory.h"
#include "async/fs/file.h"
#include "async/os_error/os_error.h"
#include "core/error.h"
#include "core/utf8.h"
#include "internal/errno/errno.h"
#include "internal/fsx/regular_file.h"
#include "internal/fsx/replace_file.h"
#include "internal/path/path.h"

namespace tavik::internal::fsx {

namespace fs = async::fs;

Async<std::string> read_file(std::string_view path) {
  // A failed read leaves the closing to the file's destructor.
  fs::File file = co_await open_regular(std::string(path), fs::OpenMode::Read);
  const async::io::Data data = co_await file.read_all();
  file.close();
  // Decoding comes after the close, so malformed text raises with the file already closed.
  co_return core::utf8::decode_strict(data.to_bytesview().view());
}

Async<void> write_bytes_to_file(std::string_view path, async::io::Bytes bytes, InPlace in_place) {
  co_await replace_file(std::string(path), bytes.str(), in_place);
}

Async<void> write_to_file(std::string_view path, std::string_view text, InPlace in_place) {
  co_await replace_file(std::string(path), std::string(text), in_place);
}

Async<bool> exists(std::string_view path) {
  co_return co_await fs::exists(std::string(path));
}

Async<FileKind> kind(std::string_view path) {
  co_return co_await fs::kind(std::string(path), /*follow_symlink=*/true);
}

Async<bool> exists_as_file(std::string_view path) {
  // Asked first so that a missing path or a dangling link gives false, where `kind` alone would
  // raise.
  if (!co_await exists(path)) co_return false;
  co_return co_await kind(path) == FileKind::Regular;
}

Async<std::string> resolve(std::string_view path) {
  co_return co_await fs::realpath(std::string(path));
}

namespace {

// The entries of one listing, joined with the directory and sorted; an entry whose kind could
// not be read fails it, as `fs::kind` of the entry would have failed.
std::vector<DirectoryEntry> sorted_entries(std::string_view directory,
                                           std::vector<fs::Entry> found) {
  std::vector<DirectoryEntry> entries;
  entries.reserve(found.size());
  for (fs::Entry& e : found) {
    std::string entry_path = path::join(directory, e.name);
    if (e.kind_error != 0) {
      throw async::OSError(e.kind_error, "@fs.kind(): " + core::quoted(entry_path));
    }
    // `e.name` is moved only here, after the join has read it.
    entries.push_back({std::move(entry_path), std::move(e.name), e.kind});
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace

Async<std::vector<DirectoryEntry>> list_directory(std::string_view directory) {
  // One job for the whole directory, kinds included.
  std::vector<fs::Entry> found = co_await fs::read_entries(
      std::string(directory), /*include_hidden=*/true, /*include_special=*/false);
  co_return sorted_entries(directory, std::move(found));
}

Async<Listing> list_decodable_entries(std::string_view directory) {
  // Only undecodable names are forgiven; an entry whose kind could not be read still fails the
  // listing in `sorted_entries`.
  fs::DecodableEntries found = co_await fs::read_decodable_entries(
      std::string(directory), /*include_hidden=*/true, /*include_special=*/false);
  co_return Listing{sorted_entries(directory, std::move(found.entries)), found.undecodable};
}

Async<std::string> make_agent_directory(std::string_view base, std::string_view relative) {
  const std::string agent = path::join(base, kAgentDirectory);
  std::string made = path::join(agent, relative);
  if (co_await exists(made)) co_return made;
  // Asked before `make_directory`, which makes the agent directory on its way to `made`;
  // afterwards the answer would be true and no ".gitignore" would be written.
  const bool existed = co_await exists(agent);
  co_await make_directory(made);
  if (!existed) co_await write_to_file(path::join(agent, ".gitignore"), "*\n");
  co_return made;
}

Async<void> make_directory(std::string_view path, bool recursive, bool exist_ok) {
  // Innermost first: for "a/b/c" with only "a" present it holds "a/b/c", then "a/b".
  std::vector<std::string> missing;
  std::string current(path);
  while (true) {
    const bool present = co_await exists(current);
    // The empty path counts as absent for `exists`, so it needs its own test to end the climb.
    if (current == "." || current.empty() || present) break;
    missing.push_back(current);
    // Only the path itself is tried then, and a missing parent surfaces as ENOENT from `mkdir`.
    if (!recursive) break;
    current = std::string(path::dirname(current));
  }
  // Walked backwards, so that each parent is made before its child.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    try {
      co_await fs::mkdir(*it, kDirectoryPermission);
    } catch (const async::OSError& e) {
      if (!exist_ok || e.errnum() != errno_::eexist) throw;
    }
  }
}

}  // namespace tavik::internal::fsx
