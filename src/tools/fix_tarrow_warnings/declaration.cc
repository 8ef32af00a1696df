/*
 * Builds the tool's declaration from a fixed description and a schema of two string properties,
 * and hands out one shared copy.
 */
#include "tools/fix_tarrow_warnings/declaration.h"

#include "tools/conventions/schema.h"

namespace tavik::tools::fix_tarrow_warnings {

namespace {

using core::json::Json;

Json build_schema() {
  Json properties = Json::object();
  properties["description"] =
      Json{{"description", "A description of the changes to be made to fix the warnings/errors."},
           {"type", "string"}};
  properties["project_path"] =
      Json{{"description", "The path to the project directory containing the vorn.mod.json file."},
           {"type", "string"}};
  // Both names are listed again because the tool refuses a call that lacks either.
  return conventions::object_schema(std::move(properties), {"description", "project_path"});
}

}  // namespace

const std::shared_ptr<const tool::ToolDesc>& declaration() {
  // A local static is initialised once, even under concurrent first calls, and the returned
  // reference outlives the call.
  static const std::shared_ptr<const tool::ToolDesc> desc = conventions::declaration(
      kName,
      "Fix all Tarrow warnings/errors in the given project directory by applying a batch "
      "suggestion to all relevant Tarrow top-level constructs.",
      build_schema());
  return desc;
}

}  // namespace tavik::tools::fix_tarrow_warnings
