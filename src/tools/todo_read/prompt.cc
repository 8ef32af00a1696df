#include "tools/todo_read/prompt.h"

namespace tavik::tools::todo_read {

std::string_view prompt() {
  return R"(# todo_read

## Purpose

Shows the todo list of the current session: every task with its id, its status, its priority
and its notes, followed by a count of the tasks in each status. Reading the list tells you what
is already done, what is under way and what still waits, so your next step follows the plan.

## When to Use

- **At the beginning of conversations** to see what's pending
- **Before starting a new task**, to choose the next one by priority
- **When the user asks about progress**, to answer from the list rather than from memory
- **After every few messages** to ensure you're staying on track
- **After finishing a task**, to confirm what remains before you move on
- **When you are unsure what to do next**, to pick up the plan where it stands
- **Before you report that the work is finished**, to check that every task is completed

## Important Considerations

- This tool takes **no parameters** - leave the input completely blank or empty
- Do not send placeholder keys such as "dummy", "empty" or "input"; an empty object is enough
- The list shows the tasks of this session in the order they were added
- Reading the list changes nothing; use `todo_write` to add tasks or change their status
- Read the list again after changing it if you need the updated ids or counts

## Benefits

- Keeps long, multi-step work on course
- Lets the user see that nothing was forgotten
- Prevents doing the same task twice or skipping one
- Gives a quick summary of progress at any point of the work)";
}

}  // namespace tavik::tools::todo_read
