/*
 * Passes a raised error through `tool::error_value` and takes the text or the JSON value of what
 * that returns.
 */
#include "tavik/error.h"

#include "tool/tool_result.h"

namespace tavik {

std::string error_text(const std::exception_ptr& error) {
  return tool::error_value(error)->to_string();
}

core::json::Json error_json(const std::exception_ptr& error) {
  return tool::error_value(error)->to_json();
}

void error_output(const std::exception_ptr& error, std::string& sink) {
  sink += error_text(error);
}

}  // namespace tavik
