#include "tools/list_files/declaration.h"

#include "tools/conventions/schema.h"

namespace tavik::tools::list_files {

namespace {

using conventions::string_property;
using core::json::Json;

Json build_schema() {
  Json properties = Json::object();
  properties["path"] =
      string_property("The path to list files from, relative to the current working directory");
  return conventions::object_schema(std::move(properties), {"path"});
}

}  // namespace

const std::shared_ptr<const tool::ToolDesc>& declaration() {
  static const std::shared_ptr<const tool::ToolDesc> desc = std::make_shared<const tool::ToolDesc>(
      tool::ToolDesc{"List files in a directory", std::string(kName), build_schema()});
  return desc;
}

const tool::JsonSchema& schema() {
  return declaration()->parameters;
}

}  // namespace tavik::tools::list_files
