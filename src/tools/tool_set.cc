#include "tools/tool_set.h"

#include "tools/execute_command/declaration.h"
#include "tools/list_files/declaration.h"
#include "tools/read_file/declaration.h"
#include "tools/search_files/declaration.h"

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

}  // namespace tavik::tools
