/*
 * Carries out one call of the writing tool. The arguments are decoded and the path resolved, then
 * the file's ending chooses the route. Plain files are written or edited directly. Tarrow sources
 * are composed in memory, formatted and checked, and sent to the sub-agent if they do not parse;
 * the file is touched only after that, so a failure on the way leaves the disk unchanged. Both
 * routes run inside a step that turns exceptions into error results.
 */
#include "tools/meta_write_to_file/meta_write_to_file.h"

#include <utility>

#include "async/try_await.h"
#include "core/json/decode.h"
#include "core/trim.h"
#include "internal/fsx/fsx.h"
#include "internal/fsx/regular_file.h"
#include "internal/fuzzy/fuzzy.h"
#include "internal/git/git.h"
#include "internal/path/path.h"
#include "internal/vorn/runners.h"
#include "tools/conventions/arguments.h"
#include "tools/conventions/results.h"
#include "tools/meta_write_to_file/declaration.h"
#include "tools/meta_write_to_file/fixing.h"

namespace tavik::tools::meta_write_to_file {

using core::json::Json;
using internal::diagnostics::Diagnostics;

namespace fsx = internal::fsx;
namespace path = internal::path;

namespace {

// The text with the located region replaced, or absent when the search is not found.
std::optional<std::string> replaced(std::string_view content, std::string_view search,
                                    std::string_view replace) {
  const std::optional<internal::fuzzy::FuzzyMatch> found =
      internal::fuzzy::find_match(content, search);
  if (!found) return std::nullopt;
  // The match may be longer than the search text because the search tolerates differing blanks.
  // Searching "a\n  keep  \n\tthis\nz" for "keep\nthis" finds the 14 bytes from offset 2, so
  // replacing them with "NEW" gives "a\nNEW\nz". The cut must therefore use the match's length and
  // not that of `search`.
  std::string out(content.substr(0, found->offset));
  out += replace;
  out += content.substr(found->offset + found->length);
  return out;
}

// An empty search counts as none, so the call replaces the whole file.
bool has_search(const MetaWriteParams& params) {
  return params.search && !params.search->empty();
}

std::string resolve(const MetaWriteParams& params, const agent::Agent& agent) {
  if (path::is_absolute(params.path)) return params.path;
  return path::join(agent.cwd(), params.path);
}

// The "written and formatted" message of both Tarrow writes.
std::string formatted_message(const MetaWriteParams& params) {
  return (has_search(params) ? "Changes applied and formatted successfully to "
                             : "File written and formatted successfully to ") +
         params.path;
}

constexpr std::string_view kLearningNoteHead =
    "**\u26A0\uFE0F Syntax Error Learning Note:**\n\nThe sub-agent has automatically fixed syntax "
    "errors in this Tarrow file.\nPlease review the changes to understand what syntax issues were "
    "corrected.\nPay attention to these patterns to avoid similar syntax errors in future Tarrow "
    "code:\n\nOriginal syntax errors that were fixed:\n\n";

// A failure of some step of the Tarrow route, or a result; the steps that fail raise.
async::Async<Result> tarrow_route(MetaWriteParams params, std::string resolved,
                                  std::shared_ptr<agent::Agent> agent, Options options) {
  // Looked up once and used twice: for the kind check here and for telling a missing file from a
  // failed search below.
  const bool exists = co_await fsx::exists(resolved);
  if (exists) {
    // No formatting, checking or repair for a text that could never be written there.
    const fsx::FileKind kind = co_await fsx::kind(resolved);
    if (kind != fsx::FileKind::Regular && kind != fsx::FileKind::Directory) {
      throw fsx::NotRegularFile(resolved);
    }
  }
  std::string supplied;
  if (!has_search(params)) {
    supplied = params.replace;
  } else if (exists) {
    const std::string content = co_await fsx::read_file(resolved);
    std::optional<std::string> text = replaced(content, *params.search, params.replace);
    if (!text) {
      // The model gets the current file text back so that it can correct its search without
      // another read.
      co_return Result::error("Search content not found in file:\n\n**Search**:\n\n```\n" +
                              *params.search + "\n```\n\n**File Content**:\n\n```\n" + content +
                              "\n```");
    }
    supplied = std::move(*text);
  } else {
    // Returns before any write, so the missing directories of the path are not created either.
    co_return Result::error("File does not exist at path " + params.path +
                            "\n\nYou cannot perform a search-and-replace operation on a\n"
                            "non-existent file with a non-empty search string.");
  }

  // The whole resulting text is formatted, not just the replaced region, so lines that the call
  // did not mention can change too.
  const std::string formatted = co_await format_tarrow_source(supplied);
  const std::string file_name(path::basename(params.path));
  // The formatted text is what gets checked, so the line numbers in the errors fit the text that
  // the sub-agent receives.
  const Diagnostics found = co_await check_syntax(formatted, file_name);
  if (found.is_empty()) {
    co_await mkdir_then_write(resolved, formatted);
    // The diff runs from the supplied text, not from the old file. It shows the model what the
    // tool changed on its own and is absent when formatting changed nothing.
    MetaWriteToFileResult result{resolved, formatted_message(params),
                                 co_await generate_diff(supplied, formatted), std::nullopt};
    co_return Result::ok(std::move(result));
  }

  const std::string errors = co_await found.render(10, 1, {{file_name, formatted}});
  auto context = std::make_shared<FixingContext>();
  context->path = params.path;
  context->cwd = agent->cwd();
  context->content = formatted;
  context->description = params.description;
  context->errors = errors;
  context->agent = agent;
  // The outcome holds either the flag or the exception, so a timeout or a failed model call can be
  // reported together with the syntax errors.
  const async::Outcome<bool> fixing =
      co_await async::try_await(fix_syntax_errors(context, options.fix_time_limit_ms));
  if (!fixing) {
    // Cancellation must travel on to the caller; turned into an error result, it would look like a
    // failed repair.
    fixing.rethrow_if_cancelled();
    core::ErrorValue value = core::error_value(fixing.error());
    std::string message =
        "Failed to fix syntax errors in 5 minutes: " + value->to_string() + "\n\n" + errors;
    // Returns without writing, so an existing file keeps its old content.
    co_return Result::error(std::move(message), std::move(value));
  }
  const bool passed = *fixing;

  // The context now holds the last submission that passed, or the formatted text from above if
  // none did. Submissions were checked but not formatted, hence the second formatting.
  const std::string fixed = co_await format_tarrow_source(context->content);
  co_await mkdir_then_write(resolved, fixed);
  MetaWriteToFileResult result{resolved, formatted_message(params),
                               co_await generate_diff(supplied, fixed), std::nullopt};
  if (!passed) {
    // Nothing that parses was found: the file holds the errors, and the model must know.
    result.message = "File written to " + params.path + ", but syntax errors remain:\n\n" + errors;
  } else if (!errors.empty() && result.diff) {
    // The summary is empty when the sub-agent finished without calling `attempt_completion`.
    result.learning_prompt = std::string(kLearningNoteHead) + errors +
                             "\n\nSummary of fixes applied:\n\n" + context->summary.value_or("");
  }
  co_return Result::ok(std::move(result));
}

}  // namespace

MetaWriteParams MetaWriteParams::from_json(const Json& args) {
  const core::json::JsonPath root;
  core::json::expect_object(args, root, "MetaWriteParams");
  // A missing key gives an absent value, but a key holding null is a decoding error, as for any
  // other value that is no string.
  auto field = [&](std::string_view key) -> std::optional<std::string> {
    const Json* value = core::json::find_field(args, key);
    if (value == nullptr) return std::nullopt;
    return core::json::decode_string(*value, root.key(key));
  };
  // All four fields are decoded before any is required, so a wrong type is reported ahead of a
  // missing key: {"replace":1} complains about `replace` and not about the absent `path`.
  std::optional<std::string> path_value = field("path");
  std::optional<std::string> search = field("search");
  std::optional<std::string> replace = field("replace");
  std::optional<std::string> description = field("description");
  MetaWriteParams out;
  // These three lines fix the order in which missing keys are reported.
  out.replace = conventions::required(std::move(replace), "replace");
  out.path = conventions::required(std::move(path_value), "path");
  out.description = conventions::required(std::move(description), "description");
  out.search = std::move(search);
  return out;
}

Json MetaWriteToFileResult::to_json() const {
  Json out = Json::object();
  out["path"] = path;
  out["message"] = message;
  if (diff) out["diff"] = *diff;
  if (learning_prompt) out["learning_prompt"] = *learning_prompt;
  return out;
}

void MetaWriteToFileResult::output(std::string& buffer) const {
  buffer += message;
  buffer += '\n';
  // A blank diff would leave an empty fenced block, so it is skipped like an absent one.
  if (diff && !core::is_blank(*diff)) {
    // The presence of the note tells a repair from mere formatting and picks the heading.
    buffer += learning_prompt ? "\n**Changes made during formatting/fixing:**\n\n```diff\n"
                              : "\n**Changes made during formatting:**\n\n```diff\n";
    buffer += core::trim(*diff);
    buffer += "\n```\n";
  }
  if (learning_prompt) {
    buffer += '\n';
    buffer += *learning_prompt;
    buffer += '\n';
  }
}

bool is_tarrow_file(std::string_view path) {
  return path.ends_with(".trw");
}

async::Async<std::string> format_tarrow_source(std::string text) {
  // `text` is not moved into the formatter because the fallback below returns it.
  async::Outcome<std::string> formatted =
      co_await async::try_await(internal::vorn::format_string(text));
  // The formatter is a convenience: whatever keeps it from working, the text goes on as it is.
  formatted.rethrow_if_cancelled();
  co_return formatted ? *std::move(formatted) : std::move(text);
}

async::Async<void> mkdir_then_write(std::string file, std::string text) {
  // The directory comes first, since the write needs it to exist.
  co_await fsx::make_directory(path::dirname(file));
  co_await fsx::write_to_file(file, text);
}

async::Async<std::optional<std::string>> generate_diff(std::string supplied, std::string written) {
  if (supplied == written) co_return std::nullopt;
  co_return co_await internal::git::generate_git_diff(std::move(supplied), std::move(written),
                                                      /*line_numbers=*/false);
}

// The lambda is itself a coroutine that captures by reference. This holds because `params` and
// `resolved` live in the outer frame, which stays suspended until the step is done.
async::Async<tool::ToolResult<std::string>> execute_replace_in_file(MetaWriteParams params,
                                                                    std::string resolved) {
  using Text = tool::ToolResult<std::string>;
  co_return co_await conventions::run_step(
      conventions::failure_of<std::string>, "Error writing to file: ", [&]() -> async::Async<Text> {
        if (!has_search(params)) {
          co_await mkdir_then_write(resolved, params.replace);
          co_return Text::ok("File written successfully to " + params.path);
        }
        const std::string content = co_await fsx::read_file(resolved);
        std::optional<std::string> text = replaced(content, *params.search, params.replace);
        if (!text) co_return Text::error("Search content not found in file: " + *params.search);
        // No directories are made here: the file was just read, so they exist.
        co_await fsx::write_to_file(resolved, *text);
        co_return Text::ok("Changes applied to " + params.path);
      });
}

async::Async<Result> execute_meta_write_to_file(Json args, std::shared_ptr<agent::Agent> agent,
                                                Options options) {
  conventions::Decoded<MetaWriteParams> params =
      conventions::decode_record([&] { return MetaWriteParams::from_json(args); });
  if (!params) {
    co_return Result::error("Error: Invalid arguments provided to meta_write_to_file tool: " +
                                params.error->to_string(),
                            params.error);
  }
  // A NUL byte would end the path early in system calls, so the path is refused before it is
  // resolved or used.
  if (std::optional<std::string> refusal = conventions::nul_refusal("path", params->path)) {
    co_return Result::error(std::move(*refusal));
  }
  std::string resolved = resolve(*params, *agent);
  if (!is_tarrow_file(resolved)) {
    tool::ToolResult<std::string> plain = co_await execute_replace_in_file(*params, resolved);
    // The message already carries its prefix from the plain route, so it is passed on unchanged
    // together with the error value.
    if (const tool::ToolResult<std::string>::Error* failure = plain.failure()) {
      co_return Result::error(failure->message, failure->error);
    }
    co_return Result::ok(
        MetaWriteToFileResult{resolved, *plain.ok_value(), std::nullopt, std::nullopt});
  }
  co_return co_await conventions::run_step(
      conventions::failure_of<MetaWriteToFileResult>, "Error in meta_write_to_file: ",
      tarrow_route(std::move(*params), std::move(resolved), std::move(agent), options));
}

tool::Tool<MetaWriteToFileResult> new_(std::shared_ptr<agent::Agent> agent, Options options) {
  return tool::Tool<MetaWriteToFileResult>(
      declaration(), [agent = std::move(agent), options](Json args) {
        return execute_meta_write_to_file(std::move(args), agent, options);
      });
}

}  // namespace tavik::tools::meta_write_to_file
