// The guide to `todo_write` that the system prompt carries: when a task list is worth making,
// how to keep it current, and an example of planning with it.
#pragma once

#include <string_view>

namespace tavik::tools::todo_write {

std::string_view prompt();

}  // namespace tavik::tools::todo_write
