#include "tools/todo_write/declaration.h"

#include "tools/conventions/schema.h"

namespace tavik::tools::todo_write {

namespace {

using conventions::string_property;
using core::json::Json;

Json build_schema() {
  Json properties = Json::object();
  properties["action"] = string_property(
      "The action to perform: 'create' (create new todo list), 'add_task' (add single task), "
      "'update' (update existing task), 'mark_progress' (mark task as in progress), "
      "'mark_completed' (mark task as completed)");
  properties["content"] = string_property(
      "The task content or description (required for create, add_task actions). Can contain "
      "<task>...</task> tags for structured input.");
  properties["task_id"] = string_property(
      "The ID of the task to update (required for update, mark_progress, mark_completed "
      "actions)");
  properties["priority"] =
      string_property("Task priority level: 'high', 'medium', 'low' (default: 'medium')");
  properties["status"] =
      string_property("Task status: 'pending', 'in_progress', 'completed' (default: 'pending')");
  properties["notes"] = string_property("Additional notes or details about the task");
  return conventions::object_schema(std::move(properties), {"action"});
}

}  // namespace

const std::shared_ptr<const tool::ToolDesc>& declaration() {
  static const std::shared_ptr<const tool::ToolDesc> desc = conventions::declaration(
      kName,
      "Request to create and manage a structured task list for your current coding session. "
      "This helps you track progress, organize complex tasks, and demonstrate thoroughness "
      "to the user. It also helps the user understand the progress of the task and overall "
      "progress of their request. Use this tool proactively for complex multi-step tasks, "
      "when explicitly requested by the user, or when you need to organize multiple "
      "operations.",
      build_schema());
  return desc;
}

}  // namespace tavik::tools::todo_write
