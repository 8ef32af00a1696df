/*
 * Reduces a tool call to plain values a test can compare: argument text is parsed to JSON, the
 * call runs in a loop of its own, and its value or failure is flattened to strings.
 */
#include "testing/tool_call/tool_call.h"

#include "async/async.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "testing/runtime/loop_check.h"

namespace tavik_testing {

ToolOutcome outcome_of(const tavik::tool::AgentResult& result) {
  if (const tavik::tool::AgentValue* value = result.ok_value()) {
    return {true, value->second, core::json::write(value->first)};
  }
  return {false, result.failure()->message, core::json::write(result.failure()->error->to_json())};
}

ToolOutcome call_tool(const tavik::tool::AgentTool& tool, const core::json::Json& args) {
  ToolOutcome out;
  // `out` can be captured by reference because run_loop returns only after the loop has ended.
  run_loop([&]() -> async::Async<void> { out = outcome_of(co_await tool.call(args)); });
  return out;
}

ToolOutcome call_tool(const tavik::tool::AgentTool& tool, std::string_view args_text) {
  return call_tool(tool, core::json::parse(args_text));
}

}  // namespace tavik_testing
