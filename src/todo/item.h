// The items of the session's todo list and the list as it is stored, with their JSON forms and
// their strict readers.
//
// An item's JSON keys stand in the order of its fields, and "notes" is left out when there are
// none (never written as null). The readers take the keys in any order and ignore keys they do
// not know; they read the fields in the order of the JSON form, so a value of the wrong kind
// is reported before a missing key, and of several missing keys the one named first by the
// reader's own order (`kItemMissingOrder`, `kItemsMissingOrder`) is reported. A status or
// priority reads from its name exactly, or from an array whose first element is the name.
//
// The file text is the JSON form indented by two spaces, without a final line feed; strings
// carry the JSON escapes only ("/" and non-ASCII characters stand as they are).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json.h"
#include "core/json/path.h"

namespace tavik::todo {

using core::json::Json;
using core::json::JsonPath;

enum class Status { Pending, InProgress, Completed };
enum class Priority { High, Medium, Low };

// "Pending", "InProgress", "Completed"; "High", "Medium", "Low".
std::string_view name(Status status);
std::string_view name(Priority priority);
// One character each, without a variation selector: ⏳ 🔄 ✅ and 🔴 🟡 🟢.
std::string_view icon(Status status);
std::string_view icon(Priority priority);

// The name as a JSON string.
Json to_json(Status status);
Json to_json(Priority priority);

// The argument of `Item::update` that leaves the notes as they are.
struct KeepNotes {};
// Keep the notes, or replace them (an absent replacement clears them).
using NotesChange = std::variant<KeepNotes, std::optional<std::string>>;

struct Item {
  std::string content;
  std::string created_at;
  // Eight lowercase hexadecimal digits; never changed.
  std::string id;
  std::optional<std::string> notes;
  Priority priority = Priority::Medium;
  Status status = Status::Pending;
  std::string updated_at;

  // An item created and last changed at `time`.
  static Item new_(std::string content, std::optional<std::string> notes, Priority priority,
                   Status status, std::string time, std::string id);

  // A new item with the given fields replaced and `updated_at` = `time`; the id and the
  // creation time are copied.
  Item update(std::optional<std::string> content, NotesChange notes, std::optional<Status> status,
              std::optional<Priority> priority, std::string time) const;

  Json to_json() const;
  static Item from_json(const Json& value, const JsonPath& path = {});

  friend bool operator==(const Item&, const Item&) = default;
};

// Of several missing keys, the one reported.
inline constexpr std::array<std::string_view, 6> kItemMissingOrder = {
    "updated_at", "status", "priority", "id", "created_at", "content"};
inline constexpr std::array<std::string_view, 3> kItemsMissingOrder = {"updated_at", "todos",
                                                                       "created_at"};

struct Config;

// The list as the file holds it.
struct Items {
  std::vector<Item> todos;
  std::string created_at;
  std::string updated_at;

  Json to_json() const;
  // The file's text.
  std::string file_text() const;
  static Items from_json(const Json& value, const JsonPath& path = {});

  // A new list made from task text: the texts of its "<task>" tags, trimmed, or else one item
  // per line, trimmed and without its list marker; empty pieces give no item. Every item is
  // pending, with `priority` and `notes`; each takes a time stamp and an id of its own.
  static Items parse(std::string_view text, Priority priority,
                     const std::optional<std::string>& notes, const Config& config);

  friend bool operator==(const Items&, const Items&) = default;
};

}  // namespace tavik::todo
