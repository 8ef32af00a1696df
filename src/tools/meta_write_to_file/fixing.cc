/*
 * Runs the repair of a text that does not parse. `fix_syntax_errors` starts a sub-agent with two
 * tools and a message holding the task, the text and its errors. The tools write their results
 * into the shared context: a submission that passes the check replaces the content, and a
 * completion call stores a summary. When the run is over, the caller reads the outcome from that
 * same context, not from the sub-agent's last reply.
 */
#include "tools/meta_write_to_file/fixing.h"

#include <utility>
#include <vector>

#include "core/json/decode.h"
#include "core/trim.h"
#include "internal/path/path.h"
#include "internal/vorn/runners.h"
#include "tools/conventions/arguments.h"
#include "tools/conventions/results.h"
#include "tools/conventions/schema.h"
#include "tools/meta_write_to_file/declaration.h"
#include "tools/sub_agent/sub_agent.h"

namespace tavik::tools::meta_write_to_file {

using core::json::Json;
using internal::diagnostics::Diagnostic;
using internal::diagnostics::Diagnostics;
using Text = tool::ToolResult<std::string>;

namespace {

struct InputSubmit {
  std::string content;

  static InputSubmit from_json(const Json& args) {
    // Arguments that are no object raise here, before the key is looked up. The empty path marks
    // the root, which is why such messages begin with "(, ".
    core::json::expect_object(args, {}, "InputSubmit");
    return {conventions::required(conventions::optional_string(args, "content"), "content")};
  }
};

struct InputCompletion {
  std::string result;

  static InputCompletion from_json(const Json& args) {
    core::json::expect_object(args, {}, "InputCompletion");
    return {conventions::required(conventions::optional_string(args, "result"), "result")};
  }
};

// A schema with one string property, which is also the one required key; both tools take a single
// argument.
Json tool_schema(const char* key, const char* description) {
  Json properties = Json::object();
  properties[key] = conventions::string_property(description);
  return conventions::object_schema(std::move(properties), {key});
}

std::string file_name_of(const FixingContext& context) {
  return std::string(internal::path::basename(context.path));
}

// A submission that fails leaves the context as it was. If a second text passes and a third one
// does not, the second remains the result.
async::Async<Text> submit(std::shared_ptr<FixingContext> context, Json args) {
  conventions::Decoded<InputSubmit> input =
      conventions::decode_record([&] { return InputSubmit::from_json(args); });
  if (!input) {
    co_return Text::error("Invalid arguments provided to submit_fixed_file: " +
                          input.error->to_string());
  }
  const std::string file_name = file_name_of(*context);
  // Whatever the check raises becomes an error reply for the sub-agent. The content is not moved
  // into the check because it is needed again below, for rendering the errors and for the context.
  conventions::StepResult<std::string, Diagnostics> found = co_await conventions::run_step(
      conventions::failure_of<std::string>,
      "Failed to write or verify file: ", check_syntax(input->content, file_name));
  if (!found) co_return std::move(found).failure();
  if (!found->is_empty()) {
    // The text is handed over under the same name that `check_syntax` gives the diagnostics, so
    // the quoted lines come from this submission.
    const std::string rendered = co_await found->render(10, 2, {{file_name, input->content}});
    co_return Text::error("File verification failed with syntax errors:\n" + rendered);
  }
  // `passed` is not reset by a later failing submission, so it stays in step with `content`, which
  // still holds a text that parsed.
  context->content = std::move(input->content);
  context->passed = true;
  co_return Text::ok("File verification successful! The code compiles without syntax errors.");
}

// Stores the summary and nothing else: it neither ends the run nor requires a passing submission.
// A second call replaces the first one's summary.
async::Async<Text> complete(std::shared_ptr<FixingContext> context, Json args) {
  conventions::Decoded<InputCompletion> input =
      conventions::decode_record([&] { return InputCompletion::from_json(args); });
  if (!input) {
    co_return Text::error("Invalid arguments provided to attempt_completion: " +
                          input.error->to_string());
  }
  context->summary = std::move(input->result);
  co_return Text::ok("Syntax fixing completed successfully.");
}

}  // namespace

const Json& submit_schema() {
  static const Json schema = tool_schema("content", "The complete fixed file content");
  return schema;
}

const Json& completion_schema() {
  static const Json schema = tool_schema("result", "Summary of the fixing result");
  return schema;
}

std::string build_fixing_user_message(std::string_view description, std::string_view content,
                                      std::string_view errors) {
  std::string out =
      "You are a Tarrow syntax fixing assistant. A file has been written but contains syntax "
      "errors that need to be fixed.\n\n\n**Task Description:**\n\n";
  out += description;
  out += "\n\n**File Content:**\n\n```tarrow\n";
  out += content;
  out += "\n```\n\n**Current Syntax Errors:**\n\n";
  out += errors;
  // The tests pin this wording, including its length and the spaces after "content" in step 3.
  out +=
      "\n\n**Your Task:**\n\n1. ONLY FIX SYNTAX ERRORS - DO NOT CHANGE THE BEHAVIOR\n2. Analyze "
      "the syntax errors and understand what needs to be fixed\n   All syntax errors are already "
      "reported, don't try to fix syntax errors not reported,\n   it may be your hallucination "
      "if you think there are more syntax errors.\n3. Use `submit_fixed_file` to provide the "
      "complete fixed file content    \n4. Continue until all syntax errors are fixed\n5. Call "
      "`attempt_completion` when done\n\n**Guidelines:**\n\n- Focus only on fixing syntax "
      "errors, not improving code quality\n- Preserve the original intent and functionality of "
      "the code, as much as possible\n- Use proper Tarrow syntax and conventions\n- If you "
      "cannot fix an error, explain why clearly\n- When syntax check passes, call "
      "`attempt_completion` immediately";
  return out;
}

tool::Tool<std::string> submit_fixed_file_new(std::shared_ptr<FixingContext> context) {
  // The lambda is a plain function that passes its captured pointer on by value. The coroutine
  // thus keeps its own share of the context in its frame and does not depend on the closure while
  // it is suspended.
  return tool::Tool<std::string>::new_(
      "Submit the complete fixed file content for verification", "submit_fixed_file",
      submit_schema(),
      [context = std::move(context)](Json args) { return submit(context, std::move(args)); });
}

tool::Tool<std::string> attempt_completion_new(std::shared_ptr<FixingContext> context) {
  return tool::Tool<std::string>::new_(
      "Signal that syntax fixing is complete", "attempt_completion", completion_schema(),
      [context = std::move(context)](Json args) { return complete(context, std::move(args)); });
}

async::Async<bool> fix_syntax_errors(std::shared_ptr<FixingContext> context,
                                     std::int64_t time_limit_ms) {
  // What the run returns is not used; the flag set by `submit` decides. An exception passes
  // through to the caller, which turns it into a failure message.
  co_await sub_agent::run(
      *context->agent,
      {.tool = kName,
       .tools = {submit_fixed_file_new(context).to_agent_tool(),
                 attempt_completion_new(context).to_agent_tool()},
       .system_prompt = std::string(syntax_error_expert_prompt()),
       .task = build_fixing_user_message(context->description, context->content, context->errors),
       .time_limit_ms = time_limit_ms});
  co_return context->passed;
}

async::Async<Diagnostics> check_syntax(std::string text, std::string file_name) {
  const Diagnostics found =
      co_await internal::vorn::check_syntax_of_string(std::move(text), file_name);
  std::vector<Diagnostic> named;
  for (Diagnostic d : found) {
    // A diagnostic without a path belongs to no file and keeps its blank path. The others are
    // renamed, since rendering looks the text up by this name.
    if (!core::is_blank(d.loc.path)) d.loc.path = file_name;
    named.push_back(std::move(d));
  }
  co_return Diagnostics(std::move(named));
}

}  // namespace tavik::tools::meta_write_to_file
