/*
 * Turns a tool call's JSON arguments into a directory listing and renders it as JSON or as text.
 * `new_` binds the read record to `execute`, which checks the arguments before
 * `execute_list_files` resolves the path, reads the directory and tallies the entries. Failures
 * come back as error results with a text for the model.
 */
#include "tools/list_files/list_files.h"

#include <utility>

#include "core/json/decode.h"
#include "internal/fsx/fsx.h"
#include "tools/conventions/arguments.h"
#include "tools/conventions/results.h"
#include "tools/list_files/declaration.h"

namespace tavik::tools::list_files {

namespace {

namespace fsx = internal::fsx;
using core::json::Json;

// These names go into the JSON result, and `mark` selects its symbol by comparing with them, so
// both have to change together.
const char* kind_name(fsx::FileKind kind) {
  switch (kind) {
    case fsx::FileKind::Regular:
      return "file";
    case fsx::FileKind::Directory:
      return "directory";
    case fsx::FileKind::SymLink:
      return "symlink";
    default:
      return "other";
  }
}

const char* mark(std::string_view kind) {
  if (kind == "directory") return "📁";
  if (kind == "file") return "📄";
  if (kind == "symlink") return "🔗";
  return "❓";
}

// Decodes the arguments, then lists.
async::Async<Result> execute(std::shared_ptr<file::Manager> record, Json args) {
  conventions::Decoded<InputPath> input =
      conventions::decode_record([&] { return InputPath::from_json(args); });
  // Whatever was wrong with the arguments, the model gets this one message.
  if (!input) co_return Result::error("Error: 'path' parameter is required");
  // A path holding a NUL is refused before it reaches the file system.
  if (std::optional<std::string> refusal = conventions::nul_refusal("path", input->path)) {
    co_return Result::error(std::move(*refusal));
  }
  co_return co_await execute_list_files(std::move(record), std::move(input->path));
}

}  // namespace

InputPath InputPath::from_json(const Json& args) {
  core::json::expect_object(args, {}, "InputPath");
  return InputPath{conventions::required(conventions::optional_string(args, "path"), "path")};
}

Json FileEntry::to_json() const {
  Json out = Json::object();
  out["name"] = name;
  out["kind"] = kind;
  // An absent size leaves the key out altogether instead of writing a null.
  if (size) out["size"] = *size;
  out["is_hidden"] = is_hidden;
  return out;
}

Json ListFilesResult::to_json() const {
  Json list = Json::array();
  for (const FileEntry& e : entries) list.push_back(e.to_json());
  return Json{{"path", path},
              {"entries", std::move(list)},
              {"total_count", total_count},
              {"file_count", file_count},
              {"directory_count", directory_count}};
}

void ListFilesResult::output(std::string& buffer) const {
  const auto left_out_line = [&] {
    // Called on both ways out of `output`, so the note also follows an empty listing.
    if (left_out == 0) return;
    buffer += "\n\nLeft out: " + std::to_string(left_out) +
              (left_out == 1 ? " entry whose name is" : " entries whose names are") +
              " not valid UTF-8.";
  };
  // `total_count` covers only the entries that can be named, so a directory whose names are all
  // undecodable reads "No files found." and then the count left out.
  if (total_count == 0) {
    buffer += "No files found.";
    left_out_line();
    return;
  }
  buffer += "Directory: " + path + "\n";
  buffer += "Total: " + std::to_string(total_count) + " items (" + std::to_string(file_count) +
            " files, " + std::to_string(directory_count) + " directories)\n";
  for (const FileEntry& e : entries) {
    buffer += "\n";
    buffer += mark(e.kind);
    buffer += " " + e.name;
    if (e.size) buffer += " (" + std::to_string(*e.size) + " bytes)";
    if (e.is_hidden) buffer += " [hidden]";
  }
  left_out_line();
}

async::Async<Result> execute_list_files(std::shared_ptr<file::Manager> record, std::string path) {
  conventions::StepResult<ListFilesResult, fsx::Listing> listing = co_await conventions::run_step(
      conventions::tool_failure_of<ListFilesResult>,
      "Error listing files: ", [&]() -> async::Async<fsx::Listing> {
        // Resolving happens inside the step, so that its failure too gets the "Error listing
        // files: " prefix.
        co_return co_await fsx::list_decodable_entries(record->resolve(path));
      });
  if (!listing) co_return std::move(listing).failure();

  ListFilesResult result;
  // Moved only now, because the step above uses `path` by reference.
  result.path = std::move(path);
  result.left_out = static_cast<std::int64_t>(listing->undecodable);
  result.entries.reserve(listing->entries.size());
  for (fsx::DirectoryEntry& entry : listing->entries) {
    FileEntry e{std::move(entry.name), kind_name(entry.kind), std::nullopt, false};
    // `front()` on an empty name would be undefined, hence the first test. ".env" is hidden,
    // "a.trw" is not.
    e.is_hidden = !e.name.empty() && e.name.front() == '.';
    // Links and other kinds add to the total alone: a file, a directory and a link give 3 items, 1
    // file and 1 directory.
    if (entry.kind == fsx::FileKind::Regular) ++result.file_count;
    if (entry.kind == fsx::FileKind::Directory) ++result.directory_count;
    result.entries.push_back(std::move(e));
  }
  result.total_count = static_cast<std::int64_t>(result.entries.size());
  co_return Result::ok(std::move(result));
}

tool::Tool<ListFilesResult> new_(std::shared_ptr<file::Manager> record) {
  // Each call passes its own copy of the shared pointer, which keeps the record alive while the
  // coroutine is suspended.
  return tool::Tool<ListFilesResult>(
      declaration(), [record](Json args) { return execute(record, std::move(args)); });
}

}  // namespace tavik::tools::list_files
