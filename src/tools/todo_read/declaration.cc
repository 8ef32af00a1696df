#include "tools/todo_read/declaration.h"

#include "tools/conventions/schema.h"

namespace tavik::tools::todo_read {

namespace {

using core::json::Json;

Json build_schema() {
  return conventions::object_schema(Json::object(), {});
}

}  // namespace

const std::shared_ptr<const tool::ToolDesc>& declaration() {
  static const std::shared_ptr<const tool::ToolDesc> desc = conventions::declaration(
      kName,
      "Request to read the current todo list for the session. This tool helps you track "
      "progress, organize complex tasks, and understand the current status of ongoing work. "
      "Use this tool proactively to stay aware of task progress and demonstrate "
      "thoroughness.",
      build_schema());
  return desc;
}

}  // namespace tavik::tools::todo_read
