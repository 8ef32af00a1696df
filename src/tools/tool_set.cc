#include "tools/tool_set.h"

#include "tools/execute_command/declaration.h"
#include "tools/execute_command/execute_command.h"
#include "tools/list_files/declaration.h"
#include "tools/list_files/list_files.h"
#include "tools/read_file/declaration.h"
#include "tools/read_file/read_file.h"
#include "tools/search_files/declaration.h"
#include "tools/search_files/search_files.h"

namespace tavik::tools {

std::vector<std::shared_ptr<const tool::ToolDesc>> declarations() {
  // todo_read and todo_write go between read_file and search_files; meta_write_to_file and
  // fix_tarrow_warnings after search_files.
  return {
      execute_command::declaration(),
      list_files::declaration(),
      read_file::declaration(),
      search_files::declaration(),
  };
}

std::vector<tool::AgentTool> build(const ToolSetObjects& objects) {
  // In the places of declarations(), with the same gaps.
  return {
      execute_command::new_(objects.jobs).to_agent_tool(),
      list_files::new_(objects.read_record).to_agent_tool(),
      read_file::new_(objects.read_record).to_agent_tool(),
      search_files::new_(objects.working_directory).to_agent_tool(),
  };
}

}  // namespace tavik::tools
