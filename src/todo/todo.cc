#include "todo/todo.h"

#include <exception>
#include <utility>

#include "core/error_forms.h"
#include "core/json/parse.h"
#include "core/lines.h"
#include "core/trim.h"
#include "internal/fsx/fsx.h"
#include "internal/path/path.h"
#include "todo/task_text.h"

namespace tavik::todo {

namespace fsx = internal::fsx;
namespace path = internal::path;

std::string Config::uuid() const {
  try {
    return internal::uuid::generator(rand).v4().to_string().substr(0, 8);
  } catch (...) {
    // The error text becomes the id, so adding a task still works without random data. Such ids
    // can repeat, and `find` then gives the first.
    return "UUID error: " + core::error_text(std::current_exception());
  }
}

std::string Config::now() const {
  return clock->now_str();
}

std::string Config::todo_file_path() const {
  return path::join(path::join(path::join(base_dir, fsx::kAgentDirectory), kTodoDirectory),
                    kTodoFileName);
}

Items Items::parse(std::string_view text, Priority priority,
                   const std::optional<std::string>& notes, const Config& config) {
  Items out;
  out.created_at = config.now();
  out.updated_at = out.created_at;
  auto append = [&](std::string_view content) {
    std::string time = config.now();
    std::string id = config.uuid();
    out.todos.push_back(
        Item::new_(std::string(content), notes, priority, Status::Pending, std::move(time), id));
  };
  const std::vector<std::string> tags = extract_task_tags(text);
  // Any complete tag, even a blank one, rules out reading by lines: `<task> </task>` gives an
  // empty list.
  if (!tags.empty()) {
    for (const std::string& tag : tags) {
      const std::string_view content = core::trim(tag);
      if (!content.empty()) append(content);
    }
    return out;
  }
  for (const std::string_view raw : core::split_lines(core::trim(text))) {
    const std::string_view line = core::trim(raw);
    if (line.empty()) continue;
    // The marker goes with the white space behind it, so the rest needs no second trim; `7.`
    // leaves nothing and is dropped.
    const std::string_view content = remove_list_prefixes(line);
    if (!content.empty()) append(content);
  }
  return out;
}

std::shared_ptr<Todo> Todo::new_(std::shared_ptr<internal::uuid::Source> rand, std::string base_dir,
                                 std::shared_ptr<const clock::Clock> clock) {
  auto todo = std::make_shared<Todo>();
  todo->config.rand = std::move(rand);
  todo->config.clock = clock ? std::move(clock) : clock::epoch();
  todo->config.base_dir = std::move(base_dir);
  todo->items.created_at = todo->now();
  todo->items.updated_at = todo->now();
  return todo;
}

async::Async<void> Todo::load() {
  const std::string file = config.todo_file_path();
  if (!co_await fsx::exists(file)) co_return;
  const std::string text = co_await fsx::read_file(file);
  // Decoding into a local first keeps the old list when the text is rejected.
  Items loaded = Items::from_json(core::json::parse(text));
  items = std::move(loaded);
}

async::Async<void> Todo::save() {
  const std::string file = config.todo_file_path();
  co_await fsx::make_agent_directory(config.base_dir, kTodoDirectory);
  // Stamped before `file_text` runs, so the file carries the new time; a failed directory call
  // leaves the old stamp.
  items.updated_at = now();
  co_await fsx::write_to_file(file, items.file_text(), fsx::InPlace::Never);
}

void Todo::parse(std::string_view text, Priority priority,
                 const std::optional<std::string>& notes) {
  items = Items::parse(text, priority, notes, config);
}

Item Todo::add_task(std::string content, Status status, Priority priority,
                    std::optional<std::string> notes) {
  std::vector<std::string> tags = extract_task_tags(content);
  if (!tags.empty()) content = std::move(tags.front());
  std::string time = now();
  std::string id = config.uuid();
  Item item = Item::new_(std::move(content), std::move(notes), priority, status, std::move(time),
                         std::move(id));
  items.todos.push_back(item);
  items.updated_at = now();
  return item;
}

std::optional<std::size_t> Todo::find(std::string_view id) const {
  for (std::size_t i = 0; i < items.todos.size(); ++i) {
    if (items.todos[i].id == id) return i;
  }
  return std::nullopt;
}

void Todo::update_task(std::size_t index, Item item) {
  // The index is not checked, so it must come from `find` on the unchanged list.
  items.todos[index] = std::move(item);
  items.updated_at = now();
}

}  // namespace tavik::todo
