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
  static const std::shared_ptr<const tool::ToolDesc> desc =
      std::make_shared<const tool::ToolDesc>(tool::ToolDesc{
          "Request to read the current todo list for the session. This tool helps you track "
          "progress, organize complex tasks, and understand the current status of ongoing work. "
          "Use this tool proactively to stay aware of task progress and demonstrate "
          "thoroughness.",
          std::string(kName), build_schema()});
  return desc;
}

const tool::JsonSchema& schema() {
  return declaration()->parameters;
}

}  // namespace tavik::tools::todo_read
