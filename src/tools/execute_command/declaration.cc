/*
 * Describes the shell tool to the model: four properties, of which only "command" is required,
 * held in one shared declaration. The defaults in the schema are text for the model; decode()
 * falls back on kDefaultTimeoutMs and kDefaultMaxOutputLines, so the two places have to be changed
 * together.
 */
#include "tools/execute_command/declaration.h"

#include "tools/conventions/schema.h"

namespace tavik::tools::execute_command {

namespace {

using core::json::Json;

Json build_schema() {
  Json properties = Json::object();
  properties["command"] = conventions::string_property("The shell command to execute");
  // The default is in milliseconds, 600000 / 1000 / 60 = 10 minutes, and the description repeats
  // it in words.
  properties["timeout"] =
      Json{{"type", "number"},
           {"description",
            "The timeout in milliseconds for the shell command to execute. Defaults to 600000 "
            "(10 minutes)."},
           {"default", 600000}};
  properties["max_output_lines"] =
      Json{{"type", "number"},
           {"description",
            "The maximum number of output lines to return directly. If the output exceeds this "
            "number, it will be truncated and saved to a file."},
           {"default", 100}};
  properties["background"] =
      Json{{"type", "boolean"},
           {"description",
            "Whether to run the command in the background (non-blocking). If true, the tool "
            "will return immediately after starting the command."},
           {"default", false}};
  return conventions::object_schema(std::move(properties), {"command"});
}

}  // namespace

const std::shared_ptr<const tool::ToolDesc>& declaration() {
  // Initialized on the first call, which C++ guards against concurrent callers; the returned
  // reference stays valid after that.
  static const std::shared_ptr<const tool::ToolDesc> desc = conventions::declaration(
      kName, "Execute an shell command with arguments and capture its output.", build_schema());
  return desc;
}

}  // namespace tavik::tools::execute_command
