// `todo_read`: the session's todo list as the store holds it in memory, for the model.
//
// The tool takes no arguments (whatever it is given is ignored) and never reads the todo file:
// until `todo_write` has loaded the file, a new process shows an empty list. Its text numbers
// the items and shows the status icon before the priority icon:
//
//   === Current Session Todo List ===
//
//   1. 🔄 🔴 [0a1b2c3d] Write the parser
//      └─ 📝 start with the lexer
//   2. ⏳ 🟡 [4e5f6a7b] Add tests
//
//   📊 Summary: Total: 2 | 🔄 In Progress: 1 | ⏳ Pending: 1
//
// The summary names a status only when some item has it; the text ends without a line feed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "todo/todo.h"
#include "tool/tool.h"

namespace tavik::tools::todo_read {

struct TodoReadResult {
  std::vector<todo::Item> todos;

  // {"todos": [...]}.
  core::json::Json to_json() const;
  void output(std::string& buffer) const;
};

// The tool around the server's todo store.
tool::Tool<TodoReadResult> new_(std::shared_ptr<todo::Todo> todo);

}  // namespace tavik::tools::todo_read
