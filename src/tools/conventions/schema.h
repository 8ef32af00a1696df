// How a tool's parameter schema is put together: an object schema whose keys stand in the
// order the model is shown them ("type", "properties", "required"), and the plain text
// property ("type", then "description").
#pragma once

#include <initializer_list>
#include <string_view>

#include "core/json/json.h"

namespace tavik::tools::conventions {

// {"type": "object", "properties": properties, "required": [required...]}.
core::json::Json object_schema(core::json::Json properties,
                               std::initializer_list<std::string_view> required);

// {"type": "string", "description": description}.
core::json::Json string_property(std::string_view description);

}  // namespace tavik::tools::conventions
