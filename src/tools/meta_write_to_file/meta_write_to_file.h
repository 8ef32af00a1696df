// `meta_write_to_file`: the tool through which the model writes a whole file or replaces one
// located region of it.
//
// Files that are not Tarrow sources (only a path ending in ".trw" is one; "x.trw.md" is not)
// are written as given: a whole-file write creates the missing directories, a search-and-replace
// rewrites the file it read. A Tarrow source is first formatted (a formatter that fails leaves
// the text as it is) and checked by a parse-only compile; a text that does not parse goes to
// the syntax-fixing sub-agent (fixing.h), which has a time limit to make it parse. Whatever
// passes (or, when the sub-agent found nothing that parses, the formatted text with its errors)
// is written, and the result shows how the written text differs from the supplied one; after
// a successful repair it adds a note on the errors that were fixed.
//
// Every write replaces the file whole (fsx::write_to_file): a failed write leaves the old file,
// an existing file keeps its mode, and a link is written through to its target. Paths are
// taken as the model gives them: a relative one against the working directory, an absolute one
// as it is; nothing confines them to the working directory. The messages name the path as the
// model gave it; the result's `path` is the resolved one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent.h"
#include "async/async.h"
#include "core/json/json.h"
#include "tool/tool.h"

namespace tavik::tools::meta_write_to_file {

// The sub-agent's time limit.
inline constexpr std::int64_t kFixTimeLimitMs = 300000;

struct Options {
  std::int64_t fix_time_limit_ms = kFixTimeLimitMs;
};

// The arguments.
struct MetaWriteParams {
  std::string path;
  std::optional<std::string> search;
  std::string replace;
  std::string description;

  // Raises `core::json::JsonDecodeError` (record "MetaWriteParams"): every key present must hold
  // a string; of the missing ones "replace", then "path", then "description" is reported.
  static MetaWriteParams from_json(const core::json::Json& args);
};

struct MetaWriteToFileResult {
  // The resolved path.
  std::string path;
  std::string message;
  // How the written text differs from the supplied one.
  std::optional<std::string> diff;
  // The note that follows a repair.
  std::optional<std::string> learning_prompt;

  // {"path", "message", "diff" when present, "learning_prompt" when present}.
  core::json::Json to_json() const;
  void output(std::string& buffer) const;
};

using Result = tool::ToolResult<MetaWriteToFileResult>;

// The tool around the server's root agent.
tool::Tool<MetaWriteToFileResult> new_(std::shared_ptr<agent::Agent> agent, Options options = {});

// One call; never raises but `Cancelled`.
async::Async<Result> execute_meta_write_to_file(core::json::Json args,
                                                std::shared_ptr<agent::Agent> agent,
                                                Options options = {});

// The route of files that are not Tarrow sources; the message on success.
async::Async<tool::ToolResult<std::string>> execute_replace_in_file(MetaWriteParams params,
                                                                    std::string resolved_path);

bool is_tarrow_file(std::string_view path);

// The formatter's text, or `text` itself when the formatter fails.
async::Async<std::string> format_tarrow_source(std::string text);

// Creates the missing directories of the path, then writes the text.
async::Async<void> mkdir_then_write(std::string path, std::string text);

// Absent for equal texts, else the unified diff from `supplied` to `written` as git prints it.
async::Async<std::optional<std::string>> generate_diff(std::string supplied, std::string written);

}  // namespace tavik::tools::meta_write_to_file
