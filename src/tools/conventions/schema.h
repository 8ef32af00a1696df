// How a tool's declaration is put together: an object schema whose keys stand in the order the
// model is shown them ("type", "properties", "required"), the plain text property ("type", then
// "description"), and the declaration that holds the schema.
//
// Each tool package builds its declaration once, on first use, and every tool made from it
// shares that one; the package's `schema` is the declaration's parameters:
//
//   const std::shared_ptr<const tool::ToolDesc>& declaration() {
//     static const std::shared_ptr<const tool::ToolDesc> desc =
//         conventions::declaration(kName, "List files in a directory", build_schema());
//     return desc;
//   }
#pragma once

#include <initializer_list>
#include <memory>
#include <string_view>

#include "core/json/json.h"
#include "tool/tool_desc.h"

namespace tavik::tools::conventions {

// {"type": "object", "properties": properties, "required": [required...]}.
core::json::Json object_schema(core::json::Json properties,
                               std::initializer_list<std::string_view> required);

// {"type": "string", "description": description}.
core::json::Json string_property(std::string_view description);

// The declaration {description, name, parameters}.
std::shared_ptr<const tool::ToolDesc> declaration(std::string_view name,
                                                  std::string_view description,
                                                  tool::JsonSchema parameters);

}  // namespace tavik::tools::conventions
