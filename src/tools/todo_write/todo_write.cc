#include "tools/todo_write/todo_write.h"

#include <optional>
#include <string_view>
#include <utility>

#include "core/ascii_case.h"
#include "core/error.h"
#include "core/json/decode.h"
#include "core/json/write.h"
#include "tools/conventions/results.h"
#include "tools/todo_write/declaration.h"

namespace tavik::tools::todo_write {

using core::json::Json;
using todo::Item;
using todo::Priority;
using todo::Status;

namespace {

// The last three share one branch of execute_todo_write(): they need a task ID and differ in what
// they pass to Item::update().
enum class Action { Create, AddTask, Update, MarkProgress, MarkCompleted };

// The defaults stand when a key is absent. content, task_id and notes stay optional because
// whether they are required depends on the action, which is settled after decoding.
struct Arguments {
  Action action = Action::Create;
  std::optional<std::string> content;
  std::optional<std::string> task_id;
  std::optional<std::string> notes;
  Priority priority = Priority::Medium;
  Status status = Status::Pending;
};

// A value of the wrong type counts as absent, so {"task_id":1} later fails as a missing ID and not
// as a type error.
std::optional<std::string> string_argument(const Json& args, std::string_view key) {
  const Json* value = core::json::find_field(args, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The diagnostic rendering of a JSON value in failure texts: String("a\"b"), Number(2.5),
// Null, True, False, Array([Number(1), String("x")]), Object({"k": Null}).
std::string debug_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return "String(" + core::quoted(value.get_ref<const std::string&>()) + ")";
    case Json::value_t::null:
      return "Null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case Json::value_t::array: {
      std::string out = "Array([";
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ", ";
        out += debug_text(value[i]);
      }
      return out + "])";
    }
    case Json::value_t::object: {
      std::string out = "Object({";
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += core::quoted(key) + ": " + debug_text(member);
      }
      return out + "})";
    }
    // Integer and floating-point values have separate type tags and all land here; write()
    // supplies the digits.
    default:
      return "Number(" + core::json::write(value) + ")";
  }
}

// The arguments, or the failure text of the first one that is wrong.
std::variant<Arguments, std::string> decode(const Json& args) {
  const Json* action = core::json::find_field(args, "action");
  if (action == nullptr || !action->is_string()) return "Error: 'action' parameter is required";
  Arguments out;
  // The lowered name is used for matching and for the failure text alike, so "CREATE" is accepted
  // and "Delete" is reported as 'delete'.
  const std::string name = core::ascii_lower(action->get_ref<const std::string&>());
  if (name == "create") {
    out.action = Action::Create;
  } else if (name == "add_task") {
    out.action = Action::AddTask;
  } else if (name == "update") {
    out.action = Action::Update;
  } else if (name == "mark_progress") {
    out.action = Action::MarkProgress;
  } else if (name == "mark_completed") {
    out.action = Action::MarkCompleted;
  } else {
    return "Error: Invalid action '" + name +
           "'. Supported actions: create, add_task, update, mark_progress, mark_completed.";
  }
  out.content = string_argument(args, "content");
  out.task_id = string_argument(args, "task_id");
  out.notes = string_argument(args, "notes");
  // A key that is present must hold a valid word: an explicit null does not fall back to medium
  // but fails as 'Null'. The is_string() tests keep non-strings, whose word is left empty, out of
  // the matches.
  if (const Json* priority = core::json::find_field(args, "priority")) {
    const std::string word = priority->is_string() ? priority->get<std::string>() : "";
    if (priority->is_string() && word == "high") {
      out.priority = Priority::High;
    } else if (priority->is_string() && word == "medium") {
      out.priority = Priority::Medium;
    } else if (priority->is_string() && word == "low") {
      out.priority = Priority::Low;
    } else {
      return "Error: Invalid priority '" + debug_text(*priority) +
             "'. Must be 'high', 'medium', or 'low'.";
    }
  }
  // Reached only with a good priority, so a call with both wrong hears about the priority alone.
  // Both spellings of in-progress are accepted here, though the failure text lists one.
  if (const Json* status = core::json::find_field(args, "status")) {
    const std::string word = status->is_string() ? status->get<std::string>() : "";
    if (status->is_string() && word == "pending") {
      out.status = Status::Pending;
    } else if (status->is_string() && (word == "in_progress" || word == "in-progress")) {
      out.status = Status::InProgress;
    } else if (status->is_string() && word == "completed") {
      out.status = Status::Completed;
    } else {
      return "Error: Invalid status '" + debug_text(*status) +
             "'. Must be 'pending', 'in_progress', or 'completed'.";
    }
  }
  return out;
}

// Gives one indented line for an item, such as "  🟡 ⏳ [00000001] only"; the created, current and
// updated lists all use it.
std::string item_line(const Item& item) {
  return "  " + std::string(todo::icon(item.priority)) + " " +
         std::string(todo::icon(item.status)) + " [" + item.id + "] " + item.content;
}

}  // namespace

Json TodoWriteResult::to_json() const {
  auto list = [](const std::vector<Item>& items) {
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    Json out = Json::array();
    for (const Item& item : items) out.push_back(item.to_json());
    return out;
  };
  Json out = Json::object();
  out["todos"] = list(todos);
  out["message"] = message;
  out["updated_todos"] = list(updated_todos);
  out["is_new_creation"] = is_new_creation;
  return out;
}

// Collects the text in parts and joins them with one newline each, so a part that begins or ends
// with "\n" produces a blank line. The text is appended; what the buffer already holds stays.
void TodoWriteResult::output(std::string& buffer) const {
  std::vector<std::string> parts = {"\u2705 Operation completed: " + message + "\n"};
  if (is_new_creation) {
    // A creation that yields no items drops the heading too, leaving the message followed by the
    // summary.
    if (!updated_todos.empty()) {
      parts.push_back("\U0001F4DD Newly created todos:");
      for (const Item& item : updated_todos) parts.push_back(item_line(item));
    }
  } else {
    parts.push_back("\U0001F4DD Current todo list:");
    for (const Item& item : todos) parts.push_back(item_line(item));
    if (!updated_todos.empty()) {
      parts.push_back("\n\u2728 Updated items:");
      for (const Item& item : updated_todos) parts.push_back(item_line(item));
    }
  }
  std::size_t pending = 0;
  std::size_t in_progress = 0;
  std::size_t completed = 0;
  for (const Item& item : todos) {
    // The comparison adds 1 or 0. The counts cover the whole list, not just the items that
    // changed.
    pending += item.status == Status::Pending;
    in_progress += item.status == Status::InProgress;
    completed += item.status == Status::Completed;
  }
  parts.push_back("\n\U0001F4CA Current summary: Total " + std::to_string(todos.size()) +
                  " items | Pending " + std::to_string(pending) + " | In Progress " +
                  std::to_string(in_progress) + " | Completed " + std::to_string(completed));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) buffer += '\n';
    buffer += parts[i];
  }
}

// Both parameters are taken by value so that the coroutine frame owns them across the awaits;
// references could dangle once the caller has moved on.
async::Async<Result> execute_todo_write(std::shared_ptr<todo::Todo> todo, Json args) {
  std::variant<Arguments, std::string> decoded = decode(args);
  if (std::string* failure = std::get_if<std::string>(&decoded)) {
    co_return Result::error(std::move(*failure));
  }
  Arguments& a = std::get<Arguments>(decoded);

  // Loading must come before the switch: it can replace the list in memory, so a change made or an
  // index found earlier would be lost or stale.
  conventions::StepResult<TodoWriteResult, void> loaded = co_await conventions::run_step(
      conventions::failure_of<TodoWriteResult>, "Error loading existing todo list: ", todo->load());
  if (!loaded) co_return std::move(loaded).failure();

  TodoWriteResult result;
  // Each case that reaches its break sets this prefix, so the single save below can name the step
  // that failed.
  std::string save_failure;
  switch (a.action) {
    case Action::Create: {
      if (!a.content) co_return Result::error("Error: Content is required for creating todos.");
      // The status argument is not passed on: items of a new list start as pending even when the
      // call says "completed".
      todo->parse(*a.content, a.priority, a.notes);
      result.updated_todos = todo->todos();
      result.message = "Created " + std::to_string(result.updated_todos.size()) + " new todo items";
      result.is_new_creation = true;
      save_failure = "Failed to save todo list: ";
      break;
    }
    case Action::AddTask: {
      if (!a.content) co_return Result::error("Error: Content is required for adding a task.");
      // The message uses the stored item's content, which can differ from the argument: "<task> a
      // </task>" is stored as " a ".
      const Item item = todo->add_task(*a.content, a.status, a.priority, a.notes);
      result.updated_todos = {item};
      result.message = "Added new task: " + item.content;
      save_failure = "Failed to save new task: ";
      break;
    }
    case Action::Update:
    case Action::MarkProgress:
    case Action::MarkCompleted: {
      if (!a.task_id) co_return Result::error("Error: Task ID is required for update operations.");
      // Nothing suspends between this lookup and update_task(), so the index still points at the
      // same item when the change is written back.
      const std::optional<std::size_t> index = todo->find(*a.task_id);
      if (!index) co_return Result::error("Error: Task with ID '" + *a.task_id + "' not found.");
      const Item& old = todo->get(*index);
      Item changed;
      if (a.action == Action::Update) {
        // Absent content keeps the old text, but absent notes are cleared, and status and priority
        // carry their decoded defaults. An update that gives only content therefore turns a low,
        // in-progress item with notes into a medium, pending one without.
        changed = old.update(a.content, a.notes, a.status, a.priority, todo->now());
        result.message = "Updated task: ";
      } else if (a.action == Action::MarkProgress) {
        // KeepNotes is needed because a plain nullopt for notes would clear them; nullopt for
        // content and priority keeps those. The call's own status and priority play no part here.
        changed = old.update(std::nullopt, todo::KeepNotes{}, Status::InProgress, std::nullopt,
                             todo->now());
        result.message = "Marked task as in progress: ";
      } else {
        changed = old.update(std::nullopt, todo::KeepNotes{}, Status::Completed, std::nullopt,
                             todo->now());
        result.message = "Marked task as completed: ";
      }
      result.message += changed.content;
      // The result takes its copy before the next line moves changed into the store; swapping the
      // two would report a moved-from item.
      result.updated_todos = {changed};
      todo->update_task(*index, std::move(changed));
      save_failure = "Failed to save task update: ";
      break;
    }
  }

  // The change is already in the store at this point, and a failure returns without rolling it
  // back.
  conventions::StepResult<TodoWriteResult, void> saved = co_await conventions::run_step(
      conventions::failure_of<TodoWriteResult>, std::move(save_failure), todo->save());
  if (!saved) co_return std::move(saved).failure();
  result.todos = todo->todos();
  co_return Result::ok(std::move(result));
}

// The lambda holds its own share of the store, keeping it alive as long as the tool. Each call
// copies that share and does not move it, so the tool can be called again.
tool::Tool<TodoWriteResult> new_(std::shared_ptr<todo::Todo> todo) {
  return tool::Tool<TodoWriteResult>(declaration(), [todo = std::move(todo)](Json args) {
    return execute_todo_write(todo, std::move(args));
  });
}

}  // namespace tavik::tools::todo_write
