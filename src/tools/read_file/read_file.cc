/*
 * Reads a text file for a tool call and reports a chosen range of its lines. Arguments are
 * decoded, the path is resolved and its kind checked, the file is read whole, and only then are
 * the line bounds tested, because the highest valid start depends on the content. The result
 * carries the entire text plus the bounds; the range is cut out when the result is rendered as
 * text.
 */
#include "tools/read_file/read_file.h"

#include <algorithm>
#include <utility>

#include "async/fs/file.h"
#include "core/json/decode.h"
#include "core/utf8.h"
#include "internal/fsx/fsx.h"
#include "tools/conventions/arguments.h"
#include "tools/conventions/results.h"
#include "tools/read_file/declaration.h"

namespace tavik::tools::read_file {

namespace {

namespace fsx = internal::fsx;
using async::Async;
using core::json::Json;
using fsx::FileKind;

struct Opened {
  // The kind of what was opened.
  FileKind kind = FileKind::Unknown;
  // Its text, for a regular file.
  std::string text;
};

// Opens the path without blocking and reads it, strict UTF-8, when it turns out to be a
// regular file.
Async<Opened> read_if_regular(std::string path) {
  // Opening a FIFO for reading would otherwise wait until some writer appears, which could hang
  // the call.
  async::fs::File file =
      co_await async::fs::open(std::move(path), async::fs::OpenMode::Read,
                               async::fs::SyncMode::NoSync, {.nonblocking = true});
  Opened out{file.handle().kind(), {}};
  if (out.kind == FileKind::Regular) {
    const async::io::Data bytes = co_await file.read_all();
    out.text = core::utf8::decode_strict(bytes.to_bytesview().view());
  }
  file.close();
  co_return out;
}

// The offset where piece `index` (from 0) begins.
std::size_t piece_start(std::string_view text, std::int64_t index) {
  std::size_t at = 0;
  // Each step jumps past one line feed: in "a\nb\nc" index 2 moves from 0 to 2 to 4. The text must
  // hold at least `index` line feeds, since npos + 1 wraps round to 0.
  for (std::int64_t i = 0; i < index; ++i) at = text.find('\n', at) + 1;
  return at;
}

std::string num(std::int64_t n) {
  return std::to_string(n);
}

}  // namespace

ReadFileInput ReadFileInput::from_json(const Json& args) {
  core::json::expect_object(args, {}, "ReadFileInput");
  std::optional<std::string> path = conventions::optional_string(args, "path");
  ReadFileInput input;
  input.start_line = conventions::optional_int(args, "start_line");
  input.end_line = conventions::optional_int(args, "end_line");
  input.path = conventions::required(std::move(path), "path");
  return input;
}

// `content` is the whole file here, not the selected range.
Json ReadFileToolResult::to_json() const {
  return Json{
      {"path", path}, {"content", content}, {"start_line", start_line}, {"end_line", end_line}};
}

void ReadFileToolResult::output(std::string& buffer) const {
  buffer += "File: " + path + " (lines " + num(start_line) + "-" + num(end_line) + " (" +
            num(end_line - start_line + 1) + " lines))\n";
  const std::string_view text = content;
  const std::size_t from = piece_start(text, start_line - 1);
  const std::size_t to = text.find('\n', piece_start(text, end_line - 1));
  buffer += text.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from);
}

// Both parameters are taken by value so that the coroutine frame owns them across suspensions.
async::Async<Result> execute_read_file_tool(std::shared_ptr<file::Manager> record, Json args) {
  conventions::Decoded<ReadFileInput> input =
      conventions::decode_record([&] { return ReadFileInput::from_json(args); });
  if (!input) {
    co_return Result::error(
        "Error: Invalid arguments provided to read_file tool: " + input.error->to_string(),
        input.error);
  }
  const std::string& path = input->path;
  if (std::optional<std::string> refusal = conventions::nul_refusal("path", path)) {
    co_return Result::error(std::move(*refusal));
  }

  // Filled by the step below, whose `co_return` leaves only the lambda; both variables must
  // outlive it because it captures by reference.
  std::optional<std::string> refusal;
  std::string content;
  conventions::StepResult<ReadFileToolResult, void> read = co_await conventions::run_step(
      conventions::failure_of<ReadFileToolResult>,
      "Error reading file: ", [&]() -> async::Async<void> {
        const std::string resolved = record->resolve(path);
        if (!co_await fsx::exists(resolved)) {
          refusal = "Error reading file: File not found: " + path;
          co_return;
        }
        FileKind kind = co_await fsx::kind(resolved);
        if (kind == FileKind::Regular) {
          Opened opened = co_await read_if_regular(resolved);
          // The kind is taken again from the open handle, as the path may have been replaced since
          // the first check.
          kind = opened.kind;
          content = std::move(opened.text);
        }
        if (kind == FileKind::Directory) {
          refusal = "Error reading file: Path is a directory: " + path;
        } else if (kind != FileKind::Regular) {
          refusal = "Error reading file: Not a regular file: " + path;
        }
      });
  if (!read) co_return std::move(read).failure();
  if (refusal) co_return Result::error(std::move(*refusal));

  // Counts pieces, not terminators: an empty file has 1 and "a\n" has 2, the second one empty.
  const std::int64_t pieces = std::count(content.begin(), content.end(), '\n') + 1;
  const std::int64_t start = input->start_line.value_or(1);
  if (start < 1) co_return Result::error("Error: start_line must be >= 1, got " + num(start));
  if (pieces < start) {
    co_return Result::error("Error: start_line (" + num(start) + ") must be <= total lines (" +
                            num(pieces) + "), got " + num(start));
  }
  std::int64_t end = pieces;
  if (input->end_line) {
    const std::int64_t end_line = *input->end_line;
    if (end_line < 1) co_return Result::error("Error: end_line must be >= 1, got " + num(end_line));
    if (start >= end_line) {
      co_return Result::error("Error: end_line (" + num(end_line) +
                              ") must be greater than start_line (" + num(start) + ")");
    }
    // An end past the file is lowered to the last piece: 100 becomes 5 in a file of 5.
    end = std::min(end_line, pieces);
  }
  co_return Result::ok(ReadFileToolResult{path, std::move(content), start, end});
}

tool::Tool<ReadFileToolResult> new_(std::shared_ptr<file::Manager> record) {
  // The tool keeps its own share of `record`, so it can outlive the caller's.
  return tool::Tool<ReadFileToolResult>(declaration(), [record](Json args) {
    return execute_read_file_tool(record, std::move(args));
  });
}

}  // namespace tavik::tools::read_file
