// `read_file`: the text of one file, whole or a range of its lines, for the model.
//
// The path argument is resolved against the read record's working directory (paths are not
// confined to it). Only a regular file is read, links followed, whole and as strict UTF-8, with
// no size limit: a directory answers "Error reading file: Path is a directory: <path>" and any
// other kind (a FIFO, a device, a socket) "Error reading file: Not a regular file: <path>". The
// kind is checked again on the opened descriptor, which is opened without blocking, so a path
// swapped for a FIFO or a device in the meantime can neither hold a worker in its open nor
// fill memory with endless reads.
//
// The value holds the whole text whatever range is shown; its text form is a header and the
// shown lines. Lines are the pieces between line feeds, so a text ending in "\n" has an empty
// last piece, and the range shown runs from `start_line` to `end_line`, both included:
//
//   File: a.txt (lines 2-3 (2 lines))
//   second
//   <empty last piece>
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "async/async.h"
#include "core/json/json.h"
#include "file/manager.h"
#include "tool/tool.h"

namespace tavik::tools::read_file {

// The arguments.
struct ReadFileInput {
  std::string path;
  std::optional<std::int32_t> start_line;
  std::optional<std::int32_t> end_line;

  // Raises `core::json::JsonDecodeError` (record "ReadFileInput").
  static ReadFileInput from_json(const core::json::Json& args);
};

struct ReadFileToolResult {
  // The path argument as the model gave it.
  std::string path;
  // The whole file.
  std::string content;
  // The first and last line shown, from 1.
  std::int64_t start_line = 1;
  std::int64_t end_line = 1;

  // {"path", "content", "start_line", "end_line"}.
  core::json::Json to_json() const;
  void output(std::string& buffer) const;
};

using Result = tool::ToolResult<ReadFileToolResult>;

// The tool around the server's read record.
tool::Tool<ReadFileToolResult> new_(std::shared_ptr<file::Manager> record);

// One call; never raises but `Cancelled`.
async::Async<Result> execute_read_file_tool(std::shared_ptr<file::Manager> record,
                                            core::json::Json args);

}  // namespace tavik::tools::read_file
