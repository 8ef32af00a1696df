// What the model is told about `fix_tarrow_warnings`: its name, description and parameter schema.
//
// Built once, on first use, and shared by every tool made from it; the schema's keys stand in
// the order the model has always been shown them.
#pragma once

#include <memory>
#include <string_view>

#include "tool/tool_desc.h"

namespace tavik::tools::fix_tarrow_warnings {

inline constexpr std::string_view kName = "fix_tarrow_warnings";

// The declaration.
const std::shared_ptr<const tool::ToolDesc>& declaration();

// The parameter schema, which the declaration holds.
inline const tool::JsonSchema& schema() {
  return declaration()->parameters;
}

}  // namespace tavik::tools::fix_tarrow_warnings
