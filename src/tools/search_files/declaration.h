// What the model is told about `search_files`: its name, description and parameter schema.
//
// Built once, on first use, and shared by every tool made from it; the schema's keys stand in
// the order the model has always been shown them.
#pragma once

#include <memory>
#include <string_view>

#include "tool/tool_desc.h"

namespace tavik::tools::search_files {

inline constexpr std::string_view kName = "search_files";

// The declaration.
const std::shared_ptr<const tool::ToolDesc>& declaration();

// The parameter schema, which the declaration holds.
inline const tool::JsonSchema& schema() {
  return declaration()->parameters;
}

}  // namespace tavik::tools::search_files
