// A typed tool: a declaration and an asynchronous function from the JSON arguments to a
// `ToolResult` of the tool's own value type, and its adaptation to the agent's `AgentTool`.
//
// The arguments reach the function exactly as the agent parsed them: nothing checks them
// against the schema, and each tool reports a wrong shape in its own words. A tool reports
// every failure as a value; whatever state it needs is captured by its function. `Tool` is a
// cheap handle like `AgentTool`: copies share the declaration and the function, and a call keeps
// the function alive until it ends.
//
// The value type gives its JSON form and its text form:
//
//   struct ListFilesResult {
//     core::json::Json to_json() const;
//     void output(std::string& buffer) const;  // appends the text the model reads
//   };
//
// `std::string` needs neither: its JSON form is the JSON string, its text form the text.
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "async/async.h"
#include "core/json/json.h"
#include "tool/agent_tool.h"
#include "tool/tool_desc.h"
#include "tool/tool_result.h"

namespace tavik::tool {

template <class T>
concept ToolValue = std::same_as<T, std::string> || requires(const T& value, std::string& buffer) {
  { value.to_json() } -> std::convertible_to<core::json::Json>;
  value.output(buffer);
};

// The JSON form and the text form of a tool's value.
template <ToolValue T>
AgentValue agent_value(const T& value) {
  if constexpr (std::same_as<T, std::string>) {
    return {core::json::Json(value), value};
  } else {
    std::string text;
    value.output(text);
    return {value.to_json(), std::move(text)};
  }
}

template <class T>
class Tool {
 public:
  using Execute = std::function<async::Async<ToolResult<T>>(core::json::Json)>;

  static Tool new_(std::string description, std::string name, JsonSchema parameters,
                   Execute execute) {
    return Tool(std::make_shared<const ToolDesc>(
                    ToolDesc{std::move(description), std::move(name), std::move(parameters)}),
                std::move(execute));
  }

  Tool(std::shared_ptr<const ToolDesc> declaration, Execute execute)
      : declaration_(std::move(declaration)),
        execute_(std::make_shared<const Execute>(std::move(execute))) {}

  const ToolDesc& desc() const { return *declaration_; }
  const std::shared_ptr<const ToolDesc>& declaration() const { return declaration_; }

  // Runs the function on the arguments, unchanged.
  async::Async<ToolResult<T>> call(core::json::Json args) const {
    return run(execute_, std::move(args));
  }

  // The agent's view of this tool: the same declaration; a value becomes the pair of its JSON
  // and text forms, a failure passes through as it is (no form is computed).
  AgentTool to_agent_tool() const requires ToolValue<T> {
    return AgentTool(declaration_, [execute = execute_](core::json::Json args) {
      return adapt(execute, std::move(args));
    });
  }

 private:
  // Both take the function as a parameter so that their frame holds it for the whole call.
  static async::Async<ToolResult<T>> run(std::shared_ptr<const Execute> execute,
                                         core::json::Json args) {
    co_return co_await (*execute)(std::move(args));
  }

  static async::Async<AgentResult> adapt(std::shared_ptr<const Execute> execute,
                                         core::json::Json args) {
    ToolResult<T> result = co_await (*execute)(std::move(args));
    if (typename ToolResult<T>::Error* failure =
            std::get_if<typename ToolResult<T>::Error>(&result.value)) {
      co_return AgentResult::error(std::move(failure->message), std::move(failure->error));
    }
    co_return AgentResult::ok(agent_value(*result.ok_value()));
  }

  std::shared_ptr<const ToolDesc> declaration_;
  std::shared_ptr<const Execute> execute_;
};

}  // namespace tavik::tool
