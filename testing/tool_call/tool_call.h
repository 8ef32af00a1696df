// One call of a tool as a test sees it: run in a real event loop, which must be left clean,
// and the outcome as the agent records it.
//
//   ToolOutcome got = call_tool(read_file::new_(record), R"({"path":"a.txt"})");
//   EXPECT_EQ(got.text, "File: a.txt (lines 1-1 (1 lines))\n");
#pragma once

#include <string>
#include <string_view>

#include "core/json/json.h"
#include "tool/agent_tool.h"
#include "tool/tool.h"

namespace tavik_testing {

struct ToolOutcome {
  bool ok = false;
  // The text form of a value, or the message of a failure: what the model reads.
  std::string text;
  // The compact JSON form of a value, or of a failure's error value.
  std::string json;
};

ToolOutcome outcome_of(const tavik::tool::AgentResult& result);

// Calls the tool once with the arguments, in a new loop.
ToolOutcome call_tool(const tavik::tool::AgentTool& tool, const core::json::Json& args);
ToolOutcome call_tool(const tavik::tool::AgentTool& tool, std::string_view args_text);

template <class T>
ToolOutcome call_tool(const tavik::tool::Tool<T>& tool, std::string_view args_text) {
  return call_tool(tool.to_agent_tool(), args_text);
}

}  // namespace tavik_testing
