/*
 * Builds the description under which the tool is offered to the model: its name, a text on what it
 * does, and a JSON schema of its arguments. The schema is put together once, on the first request,
 * and shared from then on.
 */
#include "tools/meta_write_to_file/declaration.h"

#include "tools/conventions/schema.h"

namespace tavik::tools::meta_write_to_file {

namespace {

using conventions::string_property;
using core::json::Json;

Json build_schema() {
  Json properties = Json::object();
  properties["path"] = string_property(
      "The path of the file to write to, relative to the current working directory.");
  properties["search"] = string_property(
      "The content to search for. If not provided, the entire file will be replaced with the "
      "replace content.");
  properties["replace"] = string_property(
      "The content to replace with. If search is not provided, this will be the entire file "
      "content. If replace is empty string, the matched content will be deleted.");
  properties["description"] = string_property(
      "A natural language description of what you're trying to accomplish with this file write "
      "operation. This helps the sub-agent understand the intent when fixing syntax errors.");
  // `search` is left out of the required keys because a call without it replaces the whole file.
  // The required ones match those that `MetaWriteParams::from_json` insists on.
  return conventions::object_schema(std::move(properties), {"path", "description", "replace"});
}

}  // namespace

// The function-local static is initialised once, even when several threads ask at the same time,
// and the returned reference stays valid until the program ends.
const std::shared_ptr<const tool::ToolDesc>& declaration() {
  static const std::shared_ptr<const tool::ToolDesc> desc = conventions::declaration(
      kName,
      "Enhanced file writing tool that writes content to a file, automatically formats "
      "Tarrow files using vorn fmt, checks for syntax errors with vorn check, and spawns a "
      "sub-agent to fix any syntax errors found. This ensures that Tarrow files are always "
      "properly formatted and syntactically correct after writing. Returns diff comparison "
      "if final content differs from initial write.",
      build_schema());
  return desc;
}

}  // namespace tavik::tools::meta_write_to_file
