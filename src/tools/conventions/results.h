// How a tool words its outcome.
//
// A tool's value has two forms (see tool/tool.h): `to_json` for the "PostToolCall" record and
// `output` for the text the model reads. A value with several cases writes its JSON as the
// two-element array of the case's name and an object of its fields (`case_json`).
//
// A tool never raises to the agent, but it is cancelled like every other wait: whatever a step
// raises becomes a failure, except `Cancelled`, which goes on up (`rethrow_if_cancelled`). A
// failure names what went wrong in the tool's own words followed by the error's text, and
// carries as its error value either the raised error itself (`failure_of`) or a `ToolFailure`
// of the message (`tool_failure_of`):
//
//   catch (...) { error = std::current_exception(); }
//   conventions::rethrow_if_cancelled(error);
//   co_return conventions::failure_of<Value>("Error reading file: ", error);
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "core/error_forms.h"
#include "core/json/json.h"
#include "tool/tool_result.h"

namespace tavik::tools::conventions {

// ["<name>", fields].
core::json::Json case_json(std::string_view name, core::json::Json fields);

// Raises `error` again when it is a cancellation; does nothing for null.
void rethrow_if_cancelled(const std::exception_ptr& error);

// A failure whose message is `prefix` + the error's text and whose error value is the error.
template <class T>
tool::ToolResult<T> failure_of(std::string prefix, const std::exception_ptr& error) {
  core::ErrorValue value = core::error_value(error);
  prefix += value->to_string();
  return tool::ToolResult<T>::error(std::move(prefix), std::move(value));
}

// A failure whose message is `prefix` + the error's text and whose error value is a
// `ToolFailure` of that message.
template <class T>
tool::ToolResult<T> tool_failure_of(std::string prefix, const std::exception_ptr& error) {
  return tool::ToolResult<T>::error(prefix + core::error_text(error));
}

}  // namespace tavik::tools::conventions
