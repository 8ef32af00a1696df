// The guide to `todo_read` that the system prompt carries: when to look at the todo list and
// how to call the tool (with no parameters).
#pragma once

#include <string_view>

namespace tavik::tools::todo_read {

std::string_view prompt();

}  // namespace tavik::tools::todo_read
