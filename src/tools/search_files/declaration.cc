/*
 * Builds the description of `search_files` that is sent to the model. `build_schema` describes the
 * six parameters and marks three as required, and `declaration` joins that schema to the tool's
 * name and summary. The result lives in one static object, which `schema()` in the header also
 * reads from. The strings are instructions to the model, so editing them changes how the tool gets
 * called.
 */
#include "tools/search_files/declaration.h"

#include "tools/conventions/schema.h"

namespace tavik::tools::search_files {

namespace {

using core::json::Json;

Json build_schema() {
  Json properties = Json::object();
  // The default is stated three times: in this description, in the `default` key and in the tool's
  // summary below. The guide in `prompt.cc` repeats it, so change them together.
  properties["context_lines"] =
      Json{{"type", "number"},
           {"description",
            "Number of context lines to show before and after each match. Defaults to 2."},
           {"default", 2}};
  properties["file_pattern"] =
      Json{{"type", "string"},
           {"description",
            "Glob pattern to filter files (e.g., '*.ts', '*.js', '*.py', etc.). Defaults to '*' "
            "to search all files."},
           {"default", "*"}};
  // The value chosen here decides how `regex` is read: as an expression for `regex`, as a loose
  // symbol name for `tarrow_definition`.
  properties["kind"] =
      Json{{"type", "string"},
           {"enum", Json::array({"regex", "tarrow_definition", "tarrow_references"})},
           {"description",
            "The kind of search to perform. 'regex' performs traditional regex-based file "
            "content search. 'tarrow_definition' performs fuzzy symbolic search to find Tarrow "
            "symbol definitions - note that when using 'tarrow_definition', the regex parameter "
            "can be imprecise as the system will perform fuzzy search to find the most relevant "
            "symbols. 'tarrow_references' finds all references to a Tarrow symbol using the "
            "vorn IDE tool."}};
  properties["path"] = Json{{"type", "string"},
                            {"description",
                             "The path of the directory or file to search in, relative to the "
                             "current working directory."}};
  properties["regex"] =
      Json{{"type", "string"},
           {"description",
            "The search pattern. For 'regex' kind: regular expression pattern with full regex "
            "syntax. For 'tarrow_definition' kind: symbol name or partial name (can be "
            "imprecise) for fuzzy symbolic search."}};
  properties["respect_gitignore"] =
      Json{{"type", "boolean"},
           {"description", "Whether to respect .gitignore files when searching. Defaults to true."},
           {"default", true}};
  // The three required names are the parameters without a default; the other three may be left
  // out.
  return conventions::object_schema(std::move(properties), {"path", "regex", "kind"});
}

}  // namespace

const std::shared_ptr<const tool::ToolDesc>& declaration() {
  // Being static, the object outlives the call, which is what allows returning a reference here
  // and lets `schema()` return one into it.
  static const std::shared_ptr<const tool::ToolDesc> desc = conventions::declaration(
      kName,
      "Search for patterns in files with three distinct modes: regex-based file content "
      "search, fuzzy symbolic search for Tarrow definitions, and Tarrow references search. "
      "This tool performs searches through files in the specified directory or file, "
      "displaying matches with context lines (configurable, default 2 lines before and after "
      "each match). Use 'regex' kind for traditional pattern matching in code/text, "
      "'tarrow_definition' kind for finding Tarrow symbol definitions with fuzzy matching "
      "(symbol names can be imprecise), or 'tarrow_references' kind for finding all "
      "references to a Tarrow symbol.",
      build_schema());
  return desc;
}

}  // namespace tavik::tools::search_files
