#include "tools/tool_set.h"

#include "tools/execute_command/declaration.h"
#include "tools/fix_tarrow_warnings/declaration.h"
#include "tools/list_files/declaration.h"
#include "tools/meta_write_to_file/declaration.h"
#include "tools/read_file/declaration.h"
#include "tools/search_files/declaration.h"
#include "tools/todo_read/declaration.h"
#include "tools/todo_write/declaration.h"

namespace tavik::tools {

std::vector<std::shared_ptr<const tool::ToolDesc>> declarations() {
  return {
      execute_command::declaration(),    list_files::declaration(),
      read_file::declaration(),          todo_read::declaration(),
      todo_write::declaration(),         search_files::declaration(),
      meta_write_to_file::declaration(), fix_tarrow_warnings::declaration(),
  };
}

}  // namespace tavik::tools
