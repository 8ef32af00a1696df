// `todo_write`: creates the session's todo list and changes its items, for the model.
//
// Five actions: `create` (a new list from task text), `add_task`, `update` (content, status,
// priority and notes of one item), `mark_progress` and `mark_completed`. The arguments are
// checked first, without touching the file: "action" (any case), then "priority" and "status"
// (exact lower-case words; absent means medium and pending), for every action. Then the todo
// file is loaded (a missing file keeps the list in memory), the action runs and a change is
// saved. A load failure blocks every action; a save failure leaves the change in memory. The
// text shows the priority icon before the status icon:
//
//   ✅ Operation completed: Marked task as completed: Add tests
//
//   📝 Current todo list:
//     🟡 ✅ [4e5f6a7b] Add tests
//
//   ✨ Updated items:
//     🟡 ✅ [4e5f6a7b] Add tests
//
//   📊 Current summary: Total 1 items | Pending 0 | In Progress 0 | Completed 1
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "async/async.h"
#include "core/json/json.h"
#include "todo/todo.h"
#include "tool/tool.h"

namespace tavik::tools::todo_write {

struct TodoWriteResult {
  // The whole list after the action.
  std::vector<todo::Item> todos;
  std::string message;
  // What the action created or changed.
  std::vector<todo::Item> updated_todos;
  bool is_new_creation = false;

  // {"todos", "message", "updated_todos", "is_new_creation"}.
  core::json::Json to_json() const;
  void output(std::string& buffer) const;
};

using Result = tool::ToolResult<TodoWriteResult>;

// The tool around the server's todo store.
tool::Tool<TodoWriteResult> new_(std::shared_ptr<todo::Todo> todo);

// One call; never raises but `Cancelled`.
async::Async<Result> execute_todo_write(std::shared_ptr<todo::Todo> todo, core::json::Json args);

}  // namespace tavik::tools::todo_write
