/*
 * Only the JSON form carries the message; the qualified name is one fixed string.
 */
#include "tool/tool_failure.h"

namespace tavik::tool {

std::string ToolFailure::qualified_name() const {
  return "tarrowlang/tavik/tool.ToolFailure.ToolFailure";
}

nlohmann::ordered_json ToolFailure::to_json() const {
  return nlohmann::ordered_json::array({"ToolFailure", message_});
}

}  // namespace tavik::tool
