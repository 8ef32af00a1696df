/*
 * Builds the description of the tool once and shares it: the argument schema is assembled first,
 * then wrapped with the tool's name and usage text in an object that is kept for the rest of the
 * program's run.
 */
#include "tools/read_file/declaration.h"

#include "tools/conventions/schema.h"

namespace tavik::tools::read_file {

namespace {

using conventions::string_property;
using core::json::Json;

Json build_schema() {
  Json properties = Json::object();
  // The three keys must match the strings that ReadFileInput::from_json looks up, since nothing
  // ties the two together at compile time.
  properties["path"] =
      string_property("The path of the file to read, relative to the current working directory");
  properties["start_line"] =
      Json{{"type", "number"},
           {"description",
            "Optional starting line number (1-indexed, inclusive). When specified with end_line, "
            "only reads the specified line range."}};
  properties["end_line"] =
      Json{{"type", "number"},
           {"description",
            "Optional ending line number (1-indexed, exclusive). When specified with start_line, "
            "only reads the specified line range."}};
  return conventions::object_schema(std::move(properties), {"path"});
}

}  // namespace

const std::shared_ptr<const tool::ToolDesc>& declaration() {
  static const std::shared_ptr<const tool::ToolDesc> desc = conventions::declaration(
      kName,
      "Read the contents of a file at the specified path. Use this when you need to examine "
      "the contents of an existing file, for example to analyze code, review text files, or "
      "extract information from configuration files. For very large files (>30k tokens), the "
      "tool will automatically extract relevant sections based on the provided query to "
      "manage token usage efficiently. Supports reading specific line ranges with "
      "[start_line, end_line) format (1-indexed, end_line exclusive).",
      build_schema());
  return desc;
}

}  // namespace tavik::tools::read_file
