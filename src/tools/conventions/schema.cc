/*
 * Builds the JSON that describes a tool's parameters and wraps it in a shared, immutable ToolDesc.
 * Names and descriptions are copied into strings, so callers may pass views that do not outlive
 * the call.
 */
#include "tools/conventions/schema.h"

#include <string>
#include <utility>

namespace tavik::tools::conventions {

using core::json::Json;

Json object_schema(Json properties, std::initializer_list<std::string_view> required) {
  Json names = Json::array();
  for (std::string_view name : required) names.push_back(std::string(name));
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["required"] = std::move(names);
  return schema;
}

Json string_property(std::string_view description) {
  return Json{{"type", "string"}, {"description", std::string(description)}};
}

std::shared_ptr<const tool::ToolDesc> declaration(std::string_view name,
                                                  std::string_view description,
                                                  tool::JsonSchema parameters) {
  // Filled by position, description before name, the reverse of this function's parameters; both
  // are strings, so a swap would still compile.
  return std::make_shared<const tool::ToolDesc>(
      tool::ToolDesc{std::string(description), std::string(name), std::move(parameters)});
}

}  // namespace tavik::tools::conventions
