// The workspace tools as a set: which tools the server offers its agent, and in which order.
//
// The server builds the eight tools once, each around the object it works on, and registers
// them in registration order; the model sees their declarations in that order. Each tool's
// package owns its declaration (name, description, schema); `declarations()` gathers them and
// `build()` makes the tools, both from the one table in tool_set.cc that writes the order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "file/manager.h"
#include "job/job.h"
#include "todo/todo.h"
#include "tool/agent_tool.h"
#include "tool/tool_desc.h"

namespace tavik::tools {

// The declarations of the tools, in registration order.
std::vector<std::shared_ptr<const tool::ToolDesc>> declarations();

// What the tools are built around; the server makes each once.
struct ToolSetObjects {
  // execute_command
  std::shared_ptr<job::Manager> jobs;
  // list_files and read_file
  std::shared_ptr<file::Manager> read_record;
  // todo_read and todo_write
  std::shared_ptr<todo::Todo> todo;
  // search_files
  std::string working_directory;
  // meta_write_to_file and fix_tarrow_warnings, which make their sub-agents from it
  std::shared_ptr<agent::Agent> agent;
};

// The tools as the agent holds them, in registration order.
std::vector<tool::AgentTool> build(const ToolSetObjects& objects);

}  // namespace tavik::tools
