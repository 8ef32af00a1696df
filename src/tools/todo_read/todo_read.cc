#include "tools/todo_read/todo_read.h"

#include <utility>

#include "tools/todo_read/declaration.h"

namespace tavik::tools::todo_read {

using core::json::Json;
using todo::Status;

Json TodoReadResult::to_json() const {
  Json list = Json::array();
  for (const todo::Item& item : todos) list.push_back(item.to_json());
  return Json{{"todos", std::move(list)}};
}

void TodoReadResult::output(std::string& buffer) const {
  std::vector<std::string> parts = {"=== Current Session Todo List ===\n"};
  std::size_t completed = 0;
  std::size_t in_progress = 0;
  std::size_t pending = 0;
  std::size_t number = 0;
  for (const todo::Item& item : todos) {
    parts.push_back(std::to_string(++number) + ". " + std::string(todo::icon(item.status)) + " " +
                    std::string(todo::icon(item.priority)) + " [" + item.id + "] " + item.content);
    if (item.notes) parts.push_back("   \u2514\u2500 \U0001F4DD " + *item.notes);
    completed += item.status == Status::Completed;
    in_progress += item.status == Status::InProgress;
    pending += item.status == Status::Pending;
  }
  parts.emplace_back();
  std::string summary = "\U0001F4CA Summary: Total: " + std::to_string(todos.size());
  if (completed != 0) summary += " | \u2705 Completed: " + std::to_string(completed);
  if (in_progress != 0) summary += " | \U0001F504 In Progress: " + std::to_string(in_progress);
  if (pending != 0) summary += " | \u23F3 Pending: " + std::to_string(pending);
  parts.push_back(std::move(summary));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) buffer += '\n';
    buffer += parts[i];
  }
}

namespace {

async::Async<tool::ToolResult<TodoReadResult>> read(std::shared_ptr<todo::Todo> todo) {
  co_return tool::ToolResult<TodoReadResult>::ok(TodoReadResult{todo->todos()});
}

}  // namespace

tool::Tool<TodoReadResult> new_(std::shared_ptr<todo::Todo> todo) {
  return tool::Tool<TodoReadResult>(declaration(),
                                    [todo = std::move(todo)](Json) { return read(todo); });
}

}  // namespace tavik::tools::todo_read
