// `list_files`: the entries of one directory, not recursively, for the model.
//
// The path argument is resolved against the read record's working directory. Entries come in
// the order of every listing in the system (shorter names first, then by UTF-16 code units),
// each with the kind of the entry itself: a symbolic link is listed as "symlink", whatever it
// points to, and counts as neither a file nor a directory.
//
//   Directory: src
//   Total: 3 items (1 files, 1 directories)
//
//   📁 a
//   📄 b.trw
//   🔗 .env [hidden]
//
// An empty directory is "No files found."; any failure (a missing path, a file, a directory that
// cannot be read) is "Error listing files: " and the error's text. An entry whose name is not
// UTF-8 cannot be named in the result: it is left out, and a last line says how many were
// ("Left out: 1 entry whose name is not valid UTF-8.").
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/async.h"
#include "core/json/json.h"
#include "file/manager.h"
#include "tool/tool.h"

namespace tavik::tools::list_files {

// The arguments.
struct InputPath {
  std::string path;

  // Raises `core::json::JsonDecodeError` (record "InputPath").
  static InputPath from_json(const core::json::Json& args);
};

struct FileEntry {
  std::string name;
  // "file", "directory", "symlink" or "other".
  std::string kind;
  // Never set by this tool.
  std::optional<std::int64_t> size;
  bool is_hidden = false;

  // {"name", "kind", "size" when present, "is_hidden"}.
  core::json::Json to_json() const;
};

struct ListFilesResult {
  // The path argument as the model gave it.
  std::string path;
  std::vector<FileEntry> entries;
  std::int64_t total_count = 0;
  std::int64_t file_count = 0;
  std::int64_t directory_count = 0;
  // Entries left out because their names are not UTF-8; in the text only.
  std::int64_t left_out = 0;

  // {"path", "entries", "total_count", "file_count", "directory_count"}.
  core::json::Json to_json() const;
  void output(std::string& buffer) const;
};

using Result = tool::ToolResult<ListFilesResult>;

// The tool around the server's read record.
tool::Tool<ListFilesResult> new_(std::shared_ptr<file::Manager> record);

// Lists the directory the path argument names; never raises but `Cancelled`.
async::Async<Result> execute_list_files(std::shared_ptr<file::Manager> record, std::string path);

}  // namespace tavik::tools::list_files
