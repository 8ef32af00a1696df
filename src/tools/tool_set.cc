/*
 * Holds the one table from which both the list of declarations and the list of built tools are
 * made. declarations() and build() walk it from first to last, so position i in one result belongs
 * to the same tool as position i in the other. Adding, removing or moving a tool takes a change to
 * a single entry.
 */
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

namespace {

// One tool of the set: its declaration, and how it is built around its object.
struct Entry {
  // Returns a shared pointer, so gathering the declarations copies pointers and not the
  // descriptions.
  const std::shared_ptr<const tool::ToolDesc>& (*declaration)();
  // A plain function pointer, so the lambdas in the table cannot capture; what a tool needs has to
  // come in through objects.
  tool::AgentTool (*build)(const ToolSetObjects& objects);
};

// The tools in registration order: the one place that order is written.
constexpr Entry kTools[] = {
    {execute_command::declaration,
     [](const ToolSetObjects& o) {
       // to_agent_tool() brings tools with different result types to one common type, which lets a
       // single vector hold them.
       return execute_command::new_(o.jobs).to_agent_tool();
     }},
    {list_files::declaration,
     [](const ToolSetObjects& o) {
       return list_files::new_(o.read_record).to_agent_tool();
     }},
    {read_file::declaration,
     [](const ToolSetObjects& o) {
       return read_file::new_(o.read_record).to_agent_tool();
     }},
    {todo_read::declaration,
     [](const ToolSetObjects& o) {
       return todo_read::new_(o.todo).to_agent_tool();
     }},
    {todo_write::declaration,
     [](const ToolSetObjects& o) {
       return todo_write::new_(o.todo).to_agent_tool();
     }},
    {search_files::declaration,
     [](const ToolSetObjects& o) {
       return search_files::new_(o.working_directory).to_agent_tool();
     }},
    {meta_write_to_file::declaration,
     [](const ToolSetObjects& o) {
       return meta_write_to_file::new_(o.agent).to_agent_tool();
     }},
    {fix_tarrow_warnings::declaration,
     [](const ToolSetObjects& o) {
       return fix_tarrow_warnings::new_(o.agent).to_agent_tool();
     }},
};

}  // namespace

std::vector<std::shared_ptr<const tool::ToolDesc>> declarations() {
  std::vector<std::shared_ptr<const tool::ToolDesc>> out;
  for (const Entry& entry : kTools) out.push_back(entry.declaration());
  return out;
}

// Each call makes new tools, but they are built around the same shared objects.
std::vector<tool::AgentTool> build(const ToolSetObjects& objects) {
  std::vector<tool::AgentTool> out;
  for (const Entry& entry : kTools) out.push_back(entry.build(objects));
  return out;
}

}  // namespace tavik::tools
