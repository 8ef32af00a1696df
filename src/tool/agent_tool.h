// The one kind of tool the agent holds: a declaration and an asynchronous call whose value is
// the pair of the tool value's JSON form (for the "PostToolCall" record) and its text form
// (what the model reads).
//
// An `AgentTool` is a cheap handle: copies share the declaration and the callable, and a call
// keeps the callable alive until it ends, so a tool replaced or dropped meanwhile still
// finishes. A call never raises, except `Cancelled`, which ends it as it ends any wait (so a
// sub-agent's time limit stops the tool it runs): anything else the callable raises comes back
// as a failure whose error is the raised error (a `core::Failure` of its text when it is no
// `core::Error`) and whose message is "Error: " followed by that error's text.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "async/async.h"
#include "async/cancelled.h"
#include "core/json/json.h"
#include "tool/tool_desc.h"
#include "tool/tool_result.h"

namespace tavik::tool {

// The JSON form and the text form of a tool's value.
using AgentValue = std::pair<core::json::Json, std::string>;
using AgentResult = ToolResult<AgentValue>;

class AgentTool {
 public:
  using Execute = std::function<async::Async<AgentResult>(core::json::Json)>;

  AgentTool(std::shared_ptr<const ToolDesc> declaration, Execute execute);

  const ToolDesc& desc() const { return *declaration_; }
  const std::shared_ptr<const ToolDesc>& declaration() const { return declaration_; }

  // Runs the tool on the arguments, unchanged.
  async::Async<AgentResult> call(core::json::Json args) const;

 private:
  std::shared_ptr<const ToolDesc> declaration_;
  std::shared_ptr<const Execute> execute_;
};

}  // namespace tavik::tool
