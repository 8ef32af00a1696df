#include "tools/todo_read/todo_read.h"

#include <string>

#include <gtest/gtest.h>

#include "testing/temp_tree/temp_tree.h"
#include "testing/tool_call/tool_call.h"
#include "todo/test_support.h"
#include "tools/todo_read/declaration.h"
#include "tools/todo_read/prompt.h"

namespace tavik::tools::todo_read {
namespace {

using tavik_testing::call_tool;
using todo::Priority;
using todo::Status;

TEST(TodoRead, EmptyList) {
  todo::test::Store store("/w");
  const auto got = call_tool(new_(store.todo), "{}");
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.text, "=== Current Session Todo List ===\n\n\n\U0001F4CA Summary: Total: 0");
  EXPECT_EQ(got.json, R"({"todos":[]})");
}

TEST(TodoRead, ItemsInListOrderWithNotes) {
  todo::test::Store store("/w");
  store.todo->add_task("write", Status::InProgress, Priority::High, "start small");
  store.todo->add_task("test", Status::Pending, Priority::Medium, std::nullopt);
  store.todo->add_task("ship", Status::Completed, Priority::Low, std::nullopt);
  store.todo->add_task("more", Status::Pending, Priority::Low, std::nullopt);
  const auto got = call_tool(new_(store.todo), "{}");
  EXPECT_EQ(got.text,
            "=== Current Session Todo List ===\n"
            "\n1. \U0001F504 \U0001F534 [00000001] write"
            "\n   \u2514\u2500 \U0001F4DD start small"
            "\n2. \u23F3 \U0001F7E1 [00000003] test"
            "\n3. \u2705 \U0001F7E2 [00000005] ship"
            "\n4. \u23F3 \U0001F7E2 [00000007] more"
            "\n"
            "\n\U0001F4CA Summary: Total: 4 | \u2705 Completed: 1 | \U0001F504 In Progress: 1 | "
            "\u23F3 Pending: 2");
  EXPECT_EQ(got.json.substr(0, 23), R"({"todos":[{"content":"w)");
}

TEST(TodoRead, AnyArgumentsAlike) {
  todo::test::Store store("/w");
  store.todo->add_task("a", Status::Pending, Priority::Medium, std::nullopt);
  const auto want = call_tool(new_(store.todo), "{}");
  for (const char* args : {"null", "[1]", "\"x\"", R"({"dummy":true})", "3"}) {
    SCOPED_TRACE(args);
    const auto got = call_tool(new_(store.todo), args);
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.text, want.text);
  }
}

TEST(TodoRead, NeverLoadsTheFile) {
  tavik_testing::TempTree tree("todo-read");
  tree.write(".vornagent/todos/current_session.json",
             R"({"todos":[{"content":"on disk","created_at":"c","id":"abcdef01","priority":"Low",)"
             R"("status":"Pending","updated_at":"u"}],"created_at":"c","updated_at":"u"})");
  todo::test::Store store(tree.path());
  EXPECT_EQ(call_tool(new_(store.todo), "{}").text,
            "=== Current Session Todo List ===\n\n\n\U0001F4CA Summary: Total: 0");
}

TEST(TodoRead, Declaration) {
  EXPECT_EQ(declaration()->name, "todo_read");
  EXPECT_EQ(schema().dump(), R"({"type":"object","properties":{},"required":[]})");
}

TEST(TodoRead, AGuideOfItsOwnShape) {
  EXPECT_TRUE(prompt().starts_with("# todo_read\n"));
  for (const char* piece :
       {"## Purpose", "## When to Use", "## Important Considerations", "## Benefits",
        "**At the beginning of conversations** to see what's pending",
        "**After every few messages** to ensure you're staying on track",
        "This tool takes **no parameters** - leave the input completely blank or empty"}) {
    EXPECT_NE(prompt().find(piece), std::string_view::npos) << piece;
  }
}

}  // namespace
}  // namespace tavik::tools::todo_read
