#include "tools/list_files/declaration.h"

namespace tavik::tools::list_files {

namespace {

using core::json::Json;

Json build_schema() {
  Json properties = Json::object();
  properties["path"] = Json{
      {"type", "string"},
      {"description", "The path to list files from, relative to the current working directory"}};
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["required"] = Json::array({"path"});
  return schema;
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
