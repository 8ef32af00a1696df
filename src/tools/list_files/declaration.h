// What the model is told about `list_files`: its name, description and parameter schema.
//
// Built once, on first use, and shared by every tool made from it; the schema's keys stand in
// the order the model has always been shown them.
#pragma once

#include <memory>
#include <string_view>

#include "tool/tool_desc.h"

namespace tavik::tools::list_files {

inline constexpr std::string_view kName = "list_files";

// The declaration.
const std::shared_ptr<const tool::ToolDesc>& declaration();

// The parameter schema, which the declaration holds.
inline const tool::JsonSchema& schema() {
  return declaration()->parameters;
}

}  // namespace tavik::tools::list_files
