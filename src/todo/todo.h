// The session's todo list: one store per server process, shared by the tools that read and
// change it, kept in memory and persisted as the file
// <working directory>/.vornagent/todos/current_session.json.
//
// Creating the store touches no file. `load` replaces the list with the file's content when
// the file exists (a missing file leaves the list as it is), `save` stamps the list and writes
// it. A save replaces the file whole (see fsx::write_to_file), never in place: a failure,
// also where the file cannot be replaced, leaves the old file as it was, and a file written
// through a symbolic link stays a link. Every change is stamped with the configured clock
// (`Clock::now_str`), and every item takes a fresh id: the first eight hexadecimal digits of a
// version-4 UUID drawn from the configured source. Ids are never compared with the ones in
// use; `find` gives the first match.
//
// Everything runs on the event loop's thread, one operation at a time: no locks.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/async.h"
#include "clock/clock.h"
#include "internal/uuid/uuid.h"
#include "todo/item.h"

namespace tavik::todo {

inline constexpr std::string_view kTodoDirectory = "todos";
inline constexpr std::string_view kTodoFileName = "current_session.json";

struct Config {
  std::shared_ptr<internal::uuid::Source> rand;
  std::shared_ptr<const clock::Clock> clock;
  // The working directory.
  std::string base_dir;

  // A new item id; "UUID error: " and the error's text when the source fails. Never raises.
  std::string uuid() const;
  std::string now() const;
  // <base_dir>/.vornagent/todos/current_session.json.
  std::string todo_file_path() const;
};

class Todo {
 public:
  // An empty list created now; `clock` defaults to the system clock.
  static std::shared_ptr<Todo> new_(std::shared_ptr<internal::uuid::Source> rand,
                                    std::string base_dir,
                                    std::shared_ptr<const clock::Clock> clock = nullptr);

  std::string now() const { return config.now(); }

  // Replaces the list with the file's content when the file exists. Raises, changing nothing,
  // the `OSError` of the existence test or the read, `core::utf8::Malformed`, the JSON
  // reader's `ParseError` and the readers' `JsonDecodeError`.
  async::Async<void> load();
  // Creates the file's directory when missing, stamps the list's `updated_at` and writes the
  // file. Raises the `OSError` of the directory or the write; the list keeps its stamp.
  async::Async<void> save();

  // Replaces the list (and its creation time) with the one `Items::parse` makes.
  void parse(std::string_view text, Priority priority, const std::optional<std::string>& notes);
  // Appends one task: the content's first tag text, untrimmed, when it has tags, else the
  // content exactly as given. Stamps the list afterwards.
  Item add_task(std::string content, Status status, Priority priority,
                std::optional<std::string> notes);
  // The index of the first item with exactly this id.
  std::optional<std::size_t> find(std::string_view id) const;
  // The item at an index that `find` gave.
  const Item& get(std::size_t index) const { return items.todos[index]; }
  // Puts the item at an index that `find` gave, then stamps the list.
  void update_task(std::size_t index, Item item);
  // A copy of the items.
  std::vector<Item> todos() const { return items.todos; }

  Config config;
  Items items;
};

}  // namespace tavik::todo
