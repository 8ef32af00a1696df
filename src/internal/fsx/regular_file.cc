/*
 * Opens a path without blocking, then lets the kind of the opened descriptor decide whether the
 * caller gets the file or a `NotRegularFile`.
 */
#include "internal/fsx/regular_file.h"

#include <cerrno>
#include <optional>
#include <utility>

#include "async/os_error/os_error.h"
#include "internal/fsx/file_kind.h"

namespace tavik::internal::fsx {

std::string NotRegularFile::qualified_name() const {
  return "tarrowlang/tavik/internal/fsx.NotRegularFile.NotRegularFile";
}

std::string NotRegularFile::to_string() const {
  return "Not a regular file: " + path_;
}

nlohmann::ordered_json NotRegularFile::to_json() const {
  return nlohmann::ordered_json::array({"NotRegularFile", path_});
}

async::Async<async::fs::File> open_regular(std::string path, async::fs::OpenMode mode,
                                           async::fs::OpenOptions options) {
  // Set whatever the caller passed: a blocking open of a FIFO would wait here, before its kind
  // could be looked at.
  options.nonblocking = true;
  std::optional<async::fs::File> file;
  bool refused = false;
  try {
    file.emplace(co_await async::fs::open(path, mode, async::fs::SyncMode::NoSync, options));
  } catch (const async::OSError& e) {
    // Only a FIFO without a reader, a socket or a device without its driver answers so.
    if (e.errnum() != ENXIO) throw;
    refused = true;
  }
  // After ENXIO `file` is empty, so its handle must not be touched; `Unknown` only fills the
  // value, as `refused` already decides the outcome.
  const FileKind kind = refused ? FileKind::Unknown : file->handle().kind();
  if (!refused && kind != FileKind::Regular && kind != FileKind::Directory) {
    file->close();
    refused = true;
  }
  if (refused) throw NotRegularFile(std::move(path));
  co_return std::move(*file);
}

}  // namespace tavik::internal::fsx
