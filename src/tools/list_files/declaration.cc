/*
 * Builds the description and the one-parameter schema that the model is shown for `list_files`.
 */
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
  // A function-local static is initialised once even when first calls overlap, and every caller
  // shares the same object.
  static const std::shared_ptr<const tool::ToolDesc> desc =
      conventions::declaration(kName, "List files in a directory", build_schema());
  return desc;
}

}  // namespace tavik::tools::list_files
