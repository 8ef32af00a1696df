// A tool's declaration to the model: the function name it is called by, what it is for, and
// the JSON schema of its arguments object.
//
// The schema is carried as it was given, keys in their order: the model's function
// declaration and the "ToolAdded" record show it unchanged, and nothing here looks inside it.
// A tool and the agent's view of it share one declaration object.
#pragma once

#include <string>

#include "core/json/json.h"

namespace tavik::tool {

// A JSON schema; its JSON form is the value itself.
using JsonSchema = core::json::Json;

struct ToolDesc {
  std::string description;
  std::string name;
  JsonSchema parameters;

  friend bool operator==(const ToolDesc&, const ToolDesc&) = default;
};

}  // namespace tavik::tool
