#include "tool/agent_tool.h"

#include "async/try_await.h"

namespace tavik::tool {

namespace {

// The failure that stands for `error` (not null), raised by a tool: the error value of
// `core::error_value` and the message "Error: " followed by its text.
AgentResult raised_failure(const std::exception_ptr& error) {
  core::ErrorValue value = core::error_value(error);
  std::string message = "Error: " + value->to_string();
  return AgentResult::error(std::move(message), std::move(value));
}

// The callable comes in as a parameter so that this frame holds it for the whole call.
async::Async<AgentResult> run(std::shared_ptr<const AgentTool::Execute> execute,
                              core::json::Json args) {
  async::Outcome<AgentResult> ran =
      co_await async::try_await([&]() { return (*execute)(std::move(args)); });
  if (ran) co_return *std::move(ran);
  ran.rethrow_if_cancelled();
  co_return raised_failure(ran.error());
}

}  // namespace

AgentTool::AgentTool(std::shared_ptr<const ToolDesc> declaration, Execute execute)
    : declaration_(std::move(declaration)),
      execute_(std::make_shared<const Execute>(std::move(execute))) {}

async::Async<AgentResult> AgentTool::call(core::json::Json args) const {
  return run(execute_, std::move(args));
}

}  // namespace tavik::tool
