/*
 * Runs the tool through call_tool() against a store in a temporary directory and compares the
 * reply's text and JSON with the list in memory and the file on disk. The tests go from argument
 * checks through the successful actions to load and save failures, and end with the declaration
 * and the guide. Full replies are compared literally, so a change to the wording, the icons or the
 * blank lines shows up here. The expected IDs rely on the test store handing out predictable ones.
 */
#include "tools/todo_write/todo_write.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/json/parse.h"
#include "testing/temp_tree/temp_tree.h"
#include "testing/tool_call/tool_call.h"
#include "todo/test_support.h"
#include "tools/todo_read/todo_read.h"
#include "tools/todo_write/declaration.h"
#include "tools/todo_write/prompt.h"

namespace tavik::tools::todo_write {
namespace {

using core::json::Json;
using tavik_testing::call_tool;
using tavik_testing::ToolOutcome;
using todo::Priority;
using todo::Status;

// Relative to the temporary tree. Tests write, read or link this path to control what the store
// finds when it loads.
constexpr const char* kFile = ".vornagent/todos/current_session.json";

// A store over a fresh directory, and its tool.
struct Fixture {
  // The tree must be declared before the store: members are initialised in declaration order, and
  // the store takes its path from the tree.
  tavik_testing::TempTree tree{"todo-write"};
  todo::test::Store store{tree.path()};

  // Builds a new tool for each call, so what carries over between calls lives in the store and its
  // file, not in the tool.
  ToolOutcome call(const std::string& args) { return call_tool(new_(store.todo), args); }
  // Parses the file afresh and bypasses the store, so a check against it shows that the change was
  // really saved.
  std::vector<todo::Item> on_disk() const {
    return todo::Items::from_json(core::json::parse(tree.read(kFile))).todos;
  }
};

constexpr const char* kPending = "\u23F3";
constexpr const char* kInProgress = "\U0001F504";
// The same mark opens each successful reply, so it appears in expected texts even where no item is
// completed.
constexpr const char* kCompleted = "\u2705";
constexpr const char* kHigh = "\U0001F534";
constexpr const char* kMedium = "\U0001F7E1";
constexpr const char* kLow = "\U0001F7E2";

// Each case has one wrong argument and expects its exact failure text, with the rejected value in
// its diagnostic rendering.
TEST(TodoWrite, ArgumentsAreCheckedBeforeTheFile) {
  struct Case {
    int line;
    std::string args;
    std::string want;
  };
  // The rows cover a missing or non-string action, an unknown one echoed in lower case, and then
  // each JSON kind as a bad priority or status. "High" and "Pending" are rejected because, unlike
  // the action, these words are matched by exact case.
  const Case cases[] = {
      {__LINE__, "[]", "Error: 'action' parameter is required"},
      {__LINE__, "{}", "Error: 'action' parameter is required"},
      {__LINE__, R"({"action":3})", "Error: 'action' parameter is required"},
      {__LINE__, R"({"action":"Delete"})",
       "Error: Invalid action 'delete'. Supported actions: create, add_task, update, "
       "mark_progress, mark_completed."},
      {__LINE__, R"({"action":"create","priority":"High"})",
       "Error: Invalid priority 'String(\"High\")'. Must be 'high', 'medium', or 'low'."},
      {__LINE__, R"({"action":"create","priority":"a\"b\n"})",
       "Error: Invalid priority 'String(\"a\\\"b\\n\")'. Must be 'high', 'medium', or 'low'."},
      {__LINE__, R"({"action":"create","priority":2.5})",
       "Error: Invalid priority 'Number(2.5)'. Must be 'high', 'medium', or 'low'."},
      {__LINE__, R"({"action":"create","priority":null})",
       "Error: Invalid priority 'Null'. Must be 'high', 'medium', or 'low'."},
      {__LINE__, R"({"action":"mark_completed","task_id":"x","priority":["low",{"k":false}]})",
       "Error: Invalid priority 'Array([String(\"low\"), Object({\"k\": False})])'. Must be "
       "'high', 'medium', or 'low'."},
      {__LINE__, R"({"action":"add_task","status":"done"})",
       "Error: Invalid status 'String(\"done\")'. Must be 'pending', 'in_progress', or "
       "'completed'."},
      {__LINE__, R"({"action":"add_task","status":true})",
       "Error: Invalid status 'True'. Must be 'pending', 'in_progress', or 'completed'."},
      {__LINE__, R"({"action":"add_task","priority":"low","status":"Pending"})",
       "Error: Invalid status 'String(\"Pending\")'. Must be 'pending', 'in_progress', or "
       "'completed'."},
  };
  for (const Case& c : cases) {
    // The row's source line appears in a failure message, which tells which case of the table
    // broke.
    SCOPED_TRACE(c.line);
    Fixture f;
    // A broken file would fail every action once it is read.
    f.tree.write(kFile, "not json");
    const ToolOutcome got = f.call(c.args);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.text, c.want);
    // A failure made from a plain text serialises as a pair of "ToolFailure" and that text, unlike
    // the load failures tested further down.
    EXPECT_EQ(got.json, Json::array({"ToolFailure", c.want}).dump());
  }
}

TEST(TodoWrite, CreateReplacesTheList) {
  Fixture f;
  // Put straight into the store and never saved. With no file to load, the list in memory survives
  // the load, so it is the create itself that removes this item.
  f.store.todo->add_task("old", Status::Completed, Priority::High, std::nullopt);
  const std::string created_before = f.store.todo->items.created_at;
  // The upper-case action shows that case is ignored there, and the "completed" status shows that
  // it has no effect on a create: both items are expected as pending.
  const ToolOutcome got =
      f.call(R"({"action":"CREATE","content":"1. one\n2. two","priority":"high","notes":"n",)"
             R"("status":"completed"})");
  ASSERT_TRUE(got.ok) << got.text;
  // The IDs continue after "old", which took 00000001; in this store each new item moves the
  // number on by two, giving 00000003 and 00000005.
  EXPECT_EQ(got.text, std::string(kCompleted) + " Operation completed: Created 2 new todo items\n" +
                          "\n\U0001F4DD Newly created todos:\n  " + kHigh + " " + kPending +
                          " [00000003] one\n  " + kHigh + " " + kPending + " [00000005] two\n" +
                          "\n\U0001F4CA Current summary: Total 2 items | Pending 2 | In Progress "
                          "0 | Completed 0");
  const std::vector<todo::Item> items = f.on_disk();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].notes, "n");
  // A create starts a new list with its own creation time; it does not refill the old one.
  EXPECT_NE(f.store.todo->items.created_at, created_before);
  const Json json = core::json::parse(got.json);
  EXPECT_EQ(json["is_new_creation"], true);
  EXPECT_EQ(json["message"], "Created 2 new todo items");
  // Everything in a new list is new, so the two arrays are equal.
  EXPECT_EQ(json["todos"], json["updated_todos"]);
  // Collects the keys in the order they are written, since comparing values alone would not notice
  // a reordering.
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"todos", "message", "updated_todos", "is_new_creation"}));
}

// Pins the reply for no items and for one: the first has no heading for created items, and the
// count is followed by "items" even when it is 1.
TEST(TodoWrite, CreateCounts) {
  struct Case {
    int line;
    std::string content;
    std::string want;
  };
  const Case cases[] = {
      {__LINE__, "",
       std::string(kCompleted) + " Operation completed: Created 0 new todo items\n" +
           "\n\n\U0001F4CA Current summary: Total 0 items | Pending 0 | In "
           "Progress 0 | Completed 0"},
      {__LINE__, "1. only",
       std::string(kCompleted) +
           " Operation completed: Created 1 new todo items\n\n\U0001F4DD "
           "Newly created todos:\n  " +
           kMedium + " " + kPending +
           " [00000001] only\n\n\U0001F4CA Current summary: Total 1 items | "
           "Pending 1 | In Progress 0 | Completed 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Fixture f;
    // Building the arguments as JSON and dumping them leaves the escaping of the content to the
    // library.
    const ToolOutcome got = f.call(Json{{"action", "create"}, {"content", c.content}}.dump());
    EXPECT_EQ(got.text, c.want);
  }
}

// One list is carried through every step, so the order of the calls matters: each expectation
// builds on the state that the call before it left.
TEST(TodoWrite, AddUpdateAndMark) {
  Fixture f;
  ASSERT_TRUE(f.call(R"({"action":"add_task","content":"first"})").ok);
  // Checks two things at once: add_task keeps just the text of the first task tag, inner spaces
  // included, and "in-progress" with a hyphen is accepted.
  ToolOutcome got = f.call(
      R"({"action":"add_task","content":" x <task> a </task><task>b</task>","priority":"low",)"
      R"("status":"in-progress","notes":"keep"})");
  ASSERT_TRUE(got.ok) << got.text;
  EXPECT_EQ(got.text, std::string(kCompleted) + " Operation completed: Added new task:  a \n\n" +
                          "\U0001F4DD Current todo list:\n  " + kMedium + " " + kPending +
                          " [00000001] first\n  " + kLow + " " + kInProgress +
                          " [00000003]  a \n\n\u2728 Updated items:\n  " + kLow + " " +
                          kInProgress +
                          " [00000003]  a \n\n\U0001F4CA Current summary: Total 2 "
                          "items | Pending 1 | In Progress 1 | Completed 0");
  EXPECT_EQ(core::json::parse(got.json)["is_new_creation"], false);

  got = f.call(R"({"action":"mark_completed","task_id":"00000003"})");
  // The whole layout was compared above, so from here on the first line is enough to check the
  // message.
  EXPECT_EQ(got.text.substr(0, got.text.find('\n')),
            std::string(kCompleted) + " Operation completed: Marked task as completed:  a ");
  // Marking changes the status alone: the low priority and the notes given on creation must still
  // be there.
  todo::Item item = f.on_disk()[1];
  EXPECT_EQ(item.status, Status::Completed);
  EXPECT_EQ(item.priority, Priority::Low);
  EXPECT_EQ(item.notes, "keep");

  // The extra status is valid and so passes the argument check, but the action decides: the item
  // ends up in progress, not completed.
  got = f.call(R"({"action":"mark_progress","task_id":"00000003","status":"completed"})");
  EXPECT_EQ(got.text.substr(0, got.text.find('\n')),
            std::string(kCompleted) + " Operation completed: Marked task as in progress:  a ");
  EXPECT_EQ(f.on_disk()[1].status, Status::InProgress);

  // Everything not given falls back: status pending, priority medium, no notes.
  got = f.call(R"({"action":"update","task_id":"00000003","content":"<task>t</task> new"})");
  EXPECT_EQ(got.text.substr(0, got.text.find('\n')),
            std::string(kCompleted) + " Operation completed: Updated task: <task>t</task> new");
  // An update stores its content as given, tags included, whereas add_task took the text out of
  // them.
  item = f.on_disk()[1];
  EXPECT_EQ(item.content, "<task>t</task> new");
  EXPECT_EQ(item.status, Status::Pending);
  EXPECT_EQ(item.priority, Priority::Medium);
  EXPECT_EQ(item.notes, std::nullopt);
  EXPECT_EQ(item.id, "00000003");

  // The reverse of the step before: without content the old text stays, while the notes and status
  // given here are set.
  got = f.call(R"({"action":"update","task_id":"00000003","notes":"n","status":"completed"})");
  item = f.on_disk()[1];
  EXPECT_EQ(item.content, "<task>t</task> new");
  EXPECT_EQ(item.notes, "n");
  EXPECT_EQ(item.status, Status::Completed);
  // The first item was never addressed, so the updates by ID must have left it alone.
  EXPECT_EQ(f.on_disk()[0].content, "first");
}

// These failures arise after the load but before any change, so the file must come through
// untouched.
TEST(TodoWrite, WhatEachActionRequires) {
  struct Case {
    int line;
    std::string args;
    std::string want;
  };
  // The numbers 7 and 1 stand where strings are needed and count as missing. The last two rows
  // show that IDs are matched exactly: the file holds "abcdef01", and neither upper case nor a
  // leading space finds it.
  const Case cases[] = {
      {__LINE__, R"({"action":"create","content":7})",
       "Error: Content is required for creating todos."},
      {__LINE__, R"({"action":"add_task"})", "Error: Content is required for adding a task."},
      {__LINE__, R"({"action":"update"})", "Error: Task ID is required for update operations."},
      {__LINE__, R"({"action":"mark_progress","task_id":1})",
       "Error: Task ID is required for update operations."},
      {__LINE__, R"({"action":"mark_completed","task_id":"ABCDEF01"})",
       "Error: Task with ID 'ABCDEF01' not found."},
      {__LINE__, R"({"action":"update","task_id":" abcdef01"})",
       "Error: Task with ID ' abcdef01' not found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Fixture f;
    const std::string file =
        R"({"todos":[{"content":"c","created_at":"c","id":"abcdef01","priority":"Low",)"
        R"("status":"Pending","updated_at":"u"}],"created_at":"c","updated_at":"u"})";
    f.tree.write(kFile, file);
    const ToolOutcome got = f.call(c.args);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.text, c.want);
    // Comparing the raw text, not the parsed items, would also catch a save that merely rewrote
    // the same list.
    EXPECT_EQ(f.tree.read(kFile), file);
  }
}

// Memory and file start out different. The call can find "abcdef01" only if it loads first, and
// the load replaces the unsaved item instead of merging with it.
TEST(TodoWrite, EveryActionLoadsTheFileFirst) {
  Fixture f;
  f.store.todo->add_task("memory only", Status::Pending, Priority::Medium, std::nullopt);
  f.tree.write(kFile, R"({"todos":[{"content":"from disk","created_at":"c","id":"abcdef01",)"
                      R"("priority":"Low","status":"Pending","updated_at":"u"}],"created_at":"c",)"
                      R"("updated_at":"u"})");
  const ToolOutcome got = f.call(R"({"action":"mark_progress","task_id":"abcdef01"})");
  ASSERT_TRUE(got.ok) << got.text;
  ASSERT_EQ(f.store.todo->todos().size(), 1u);
  EXPECT_EQ(f.store.todo->todos()[0].content, "from disk");
  EXPECT_EQ(f.on_disk()[0].status, Status::InProgress);
}

TEST(TodoWrite, ALoadFailureBlocksEveryAction) {
  for (const char* args :
       {R"({"action":"create","content":"a"})", R"({"action":"add_task","content":"a"})",
        R"({"action":"update","task_id":"x"})"}) {
    SCOPED_TRACE(args);
    Fixture f;
    // Cut off in the middle of the object, so parsing runs into the end of the input.
    f.tree.write(kFile, "{\"todos\":");
    const ToolOutcome got = f.call(args);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.text, "Error loading existing todo list: Unexpected end of file");
    // A load failure keeps the JSON form of the underlying error, while the prefix about loading
    // appears in the text alone.
    EXPECT_EQ(got.json, R"("InvalidEof")");
    // A blocked action must not save either, or the unreadable file would be overwritten with a
    // new list.
    EXPECT_EQ(f.tree.read(kFile), "{\"todos\":");
  }
}

TEST(TodoWrite, ASaveFailureKeepsTheChangeInMemory) {
  struct Case {
    int line;
    std::string args;
    std::string prefix;
  };
  const Case cases[] = {
      {__LINE__, R"({"action":"create","content":"a"})", "Failed to save todo list: "},
      {__LINE__, R"({"action":"add_task","content":"a"})", "Failed to save new task: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Fixture f;
    // A link into a missing directory: the file counts as absent, and cannot be written.
    f.tree.symlink(f.tree.path("missing/list.json"), kFile);
    const ToolOutcome got = f.call(c.args);
    EXPECT_FALSE(got.ok);
    EXPECT_TRUE(got.text.starts_with(c.prefix + "OSError(")) << got.text;
    EXPECT_EQ(got.json, R"("tarrowlang/async/os_error.OSError.OSError")");
    // Reads through a second tool over the same store: the load again finds no file, so the item
    // seen here can only come from memory.
    EXPECT_NE(call_tool(todo_read::new_(f.store.todo), "{}").text.find("] a\n"), std::string::npos);
  }
}

// Separate from the table above because the item has to exist before the call, so that its ID can
// be passed in.
TEST(TodoWrite, ASaveFailureOfAnUpdate) {
  Fixture f;
  const todo::Item item =
      f.store.todo->add_task("a", Status::Pending, Priority::Medium, std::nullopt);
  // The load treats the dangling link as a missing file and keeps the item in memory, so the call
  // gets as far as the save before it fails.
  f.tree.symlink(f.tree.path("missing/list.json"), kFile);
  const ToolOutcome got = f.call(Json{{"action", "mark_completed"}, {"task_id", item.id}}.dump());
  EXPECT_TRUE(got.text.starts_with("Failed to save task update: OSError(")) << got.text;
  EXPECT_EQ(f.store.todo->todos()[0].status, Status::Completed);
}

TEST(TodoWrite, Declaration) {
  EXPECT_EQ(declaration()->name, "todo_write");
  std::vector<std::string> keys;
  // Checks the order of the properties as well as their names, and that each one's schema begins
  // with its "type".
  for (const auto& [k, v] : schema()["properties"].items()) {
    keys.push_back(k);
    EXPECT_EQ(v.begin().key(), "type");
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"action", "content", "task_id", "priority", "status",
                                            "notes"}));
  EXPECT_EQ(schema()["required"].dump(), R"(["action"])");
}

// Pins the title, the section headings and a few key instructions of the guide; the rest of its
// wording can change without failing here.
TEST(TodoWrite, AGuideOfItsOwnShape) {
  EXPECT_TRUE(prompt().starts_with("# todo_write\n"));
  for (const char* piece :
       {"## Purpose", "## When to Use", "## When NOT to Use", "## Important Considerations",
        "## Example Usage Scenario", "## Workflow Tips", "**FIRST EXPLORE THE PROJECT**",
        "3 or more distinct steps", "(ideally only one task should be in_progress at a time)",
        "Task content for 'create' action should be formatted as a numbered list for multiple "
        "tasks",
        "IMPORTANT: BEFORE USING TODO TOOLS, ALWAYS CONDUCT THOROUGH PROJECT EXPLORATION FIRST!"}) {
    EXPECT_NE(prompt().find(piece), std::string_view::npos) << piece;
  }
}

}  // namespace
}  // namespace tavik::tools::todo_write
