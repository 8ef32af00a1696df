#include "tools/tool_set.h"

#include "tools/execute_command/declaration.h"
#include "tools/execute_command/execute_command.h"
#include "tools/fix_tarrow_warnings/declaration.h"
#include "tools/fix_tarrow_warnings/fix_tarrow_warnings.h"
#include "tools/list_files/declaration.h"
#include "tools/list_files/list_files.h"
#include "tools/meta_write_to_file/declaration.h"
#include "tools/meta_write_to_file/meta_write_to_file.h"
#include "tools/read_file/declaration.h"
#include "tools/read_file/read_file.h"
#include "tools/search_files/declaration.h"
#include "tools/search_files/search_files.h"
#include "tools/todo_read/declaration.h"
#include "tools/todo_read/todo_read.h"
#include "tools/todo_write/declaration.h"
#include "tools/todo_write/todo_write.h"

namespace tavik::tools {

std::vector<std::shared_ptr<const tool::ToolDesc>> declarations() {
  return {
      execute_command::declaration(),    list_files::declaration(),
      read_file::declaration(),          todo_read::declaration(),
      todo_write::declaration(),         search_files::declaration(),
      meta_write_to_file::declaration(), fix_tarrow_warnings::declaration(),
  };
}

std::vector<tool::AgentTool> build(const ToolSetObjects& objects) {
  // In the order of declarations().
  return {
      execute_command::new_(objects.jobs).to_agent_tool(),
      list_files::new_(objects.read_record).to_agent_tool(),
      read_file::new_(objects.read_record).to_agent_tool(),
      todo_read::new_(objects.todo).to_agent_tool(),
      todo_write::new_(objects.todo).to_agent_tool(),
      search_files::new_(objects.working_directory).to_agent_tool(),
      meta_write_to_file::new_(objects.agent).to_agent_tool(),
      fix_tarrow_warnings::new_(objects.agent).to_agent_tool(),
  };
}

}  // namespace tavik::tools
