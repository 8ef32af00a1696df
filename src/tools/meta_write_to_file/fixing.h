// The syntax-fixing sub-agent of `meta_write_to_file`: an agent of its own, in the root agent's
// working directory and with its model, that gets the task, the file text and its rendered
// syntax errors, and may submit whole corrected texts until one parses.
//
// Its two tools share a `FixingContext` with the call that started it: `submit_fixed_file`
// checks a text with the parse-only compile and, when it parses, makes it the context's
// `content` (and sets `passed`); `attempt_completion` records a summary. The run ends when a
// reply calls no tool; the time limit cancels it. Every record of the sub-agent carries
// "tool": {"name": "meta_write_to_file", "id": <a UUID of this run>}.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent.h"
#include "async/async.h"
#include "internal/diagnostics/diagnostics.h"
#include "tool/tool.h"

namespace tavik::tools::meta_write_to_file {

struct FixingContext {
  // The path argument; its base name names the file in checks and in rendered errors.
  std::string path;
  std::string cwd;
  // Set by `attempt_completion`.
  std::optional<std::string> summary;
  // The formatted text that failed the check, then every submission that passed.
  std::string content;
  std::string description;
  // The rendered syntax errors of the formatted text.
  std::string errors;
  std::shared_ptr<agent::Agent> agent;
  // Whether some submission passed the check.
  bool passed = false;
};

// The sub-agent's system prompt.
std::string_view syntax_error_expert_prompt();

// The schemas of the two tools.
const core::json::Json& submit_schema();
const core::json::Json& completion_schema();

std::string build_fixing_user_message(std::string_view description, std::string_view content,
                                      std::string_view errors);

tool::Tool<std::string> submit_fixed_file_new(std::shared_ptr<FixingContext> context);
tool::Tool<std::string> attempt_completion_new(std::shared_ptr<FixingContext> context);

// Sets up the sub-agent and runs it; gives whether a submission passed. Raises what the set-up
// and the run raise, and `TimeoutError` when the limit passes first.
async::Async<bool> fix_syntax_errors(std::shared_ptr<FixingContext> context,
                                     std::int64_t time_limit_ms);

// The parse-only check of `text` as a file named `file_name`, its diagnostics filed under that
// name (the compiler names its temporary copy), so that they render from the text itself.
async::Async<internal::diagnostics::Diagnostics> check_syntax(std::string text,
                                                              std::string file_name);

}  // namespace tavik::tools::meta_write_to_file
