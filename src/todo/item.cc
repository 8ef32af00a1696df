#include "todo/item.h"

#include <utility>

#include "core/json/decode.h"
#include "core/json/write.h"

namespace tavik::todo {

namespace json = core::json;

namespace {

// Reads an enumerator by its name, given as a string or as the first element of an array:
// `"Pending"` and `["Pending", 1]` both give `Status::Pending`, since later elements are not
// looked at. The match is exact, so `"pending"` is refused. `json::fail` must not return: the code
// after each call relies on the check having passed, and the last call ends the function without a
// value.
template <class E, std::size_t N>
E enum_from_json(const Json& value, const JsonPath& path, std::string_view type,
                 const std::array<E, N>& all) {
  const Json* tag = &value;
  if (value.is_array()) {
    if (value.empty()) {
      json::fail(path, "Missing tag in array[0] when derserializing " + std::string(type));
    }
    tag = &value[0];
    if (!tag->is_string()) {
      json::fail(path, "Expected string tag at array[0] when derserializing " + std::string(type));
    }
  } else if (!value.is_string()) {
    json::fail(path,
               "Expected string or array for tag in enum when derserializing " + std::string(type));
  }
  const std::string& text = tag->get_ref<const std::string&>();
  for (E e : all) {
    if (name(e) == text) return e;
  }
  json::fail(path, "Unknown enum constructor " + text + " when deserializing " + std::string(type));
}

// The reader's order for missing keys: the first of `order` that `object` lacks.
template <std::size_t N>
void report_missing(const Json& object, const JsonPath& path,
                    const std::array<std::string_view, N>& order) {
  for (std::string_view key : order) {
    if (json::find_field(object, key) == nullptr) {
      json::fail(path, "Missing field " + std::string(key));
    }
  }
}

// Keeps an absent key apart from a bad value: absent gives nullopt, for `report_missing` to judge
// later, while a present value goes to `json::decode_string` at once.
std::optional<std::string> string_field(const Json& object, std::string_view key,
                                        const JsonPath& path) {
  const Json* field = json::find_field(object, key);
  if (field == nullptr) return std::nullopt;
  return json::decode_string(*field, path.key(key));
}

}  // namespace

// These strings are also the stored form: renaming one makes JSON written with the old name fail
// in `enum_from_json`. The final return covers only a value outside the enumerators.
std::string_view name(Status status) {
  switch (status) {
    case Status::Pending:
      return "Pending";
    case Status::InProgress:
      return "InProgress";
    case Status::Completed:
      return "Completed";
  }
  return "";
}

std::string_view name(Priority priority) {
  switch (priority) {
    case Priority::High:
      return "High";
    case Priority::Medium:
      return "Medium";
    case Priority::Low:
      return "Low";
  }
  return "";
}

std::string_view icon(Status status) {
  switch (status) {
    case Status::Pending:
      return "\u23F3";
    case Status::InProgress:
      return "\U0001F504";
    case Status::Completed:
      return "\u2705";
  }
  return "";
}

std::string_view icon(Priority priority) {
  switch (priority) {
    case Priority::High:
      return "\U0001F534";
    case Priority::Medium:
      return "\U0001F7E1";
    case Priority::Low:
      return "\U0001F7E2";
  }
  return "";
}

Json to_json(Status status) {
  return std::string(name(status));
}

Json to_json(Priority priority) {
  return std::string(name(priority));
}

namespace {

// Raise `core::json::JsonDecodeError` at `path` with the messages of the store's readers.
Status status_from_json(const Json& value, const JsonPath& path) {
  // A status left out of this list would still be written by `to_json` but refused on reading.
  return enum_from_json(value, path, "Status",
                        std::array{Status::Pending, Status::InProgress, Status::Completed});
}

Priority priority_from_json(const Json& value, const JsonPath& path) {
  return enum_from_json(value, path, "Priority",
                        std::array{Priority::High, Priority::Medium, Priority::Low});
}

}  // namespace

Item Item::new_(std::string content, std::optional<std::string> notes, Priority priority,
                Status status, std::string time, std::string id) {
  Item item;
  item.content = std::move(content);
  // Copied here and moved into `updated_at` below; moving it first would leave this field with a
  // moved-from string. A new item thus has two equal times.
  item.created_at = time;
  item.id = std::move(id);
  item.notes = std::move(notes);
  item.priority = priority;
  item.status = status;
  item.updated_at = std::move(time);
  return item;
}

// Works on a copy, so the item itself is unchanged and the result keeps its `id` and `created_at`.
// The time is set even when no other change is asked for.
Item Item::update(std::optional<std::string> new_content, NotesChange new_notes,
                  std::optional<Status> new_status, std::optional<Priority> new_priority,
                  std::string time) const {
  Item out = *this;
  if (new_content) out.content = std::move(*new_content);
  // Three outcomes: a string replaces the notes, an empty optional clears them, and a variant
  // holding anything else leaves them alone. A plain optional could not tell the last two apart.
  if (auto* replacement = std::get_if<std::optional<std::string>>(&new_notes)) {
    out.notes = std::move(*replacement);
  }
  if (new_status) out.status = *new_status;
  if (new_priority) out.priority = *new_priority;
  out.updated_at = std::move(time);
  return out;
}

Json Item::to_json() const {
  Json out = Json::object();
  out["content"] = content;
  out["created_at"] = created_at;
  out["id"] = id;
  // Unset notes leave the key out instead of writing null, and `from_json` reads a lacking key
  // back as unset.
  if (notes) out["notes"] = *notes;
  out["priority"] = todo::to_json(priority);
  out["status"] = todo::to_json(status);
  out["updated_at"] = updated_at;
  return out;
}

Item Item::from_json(const Json& value, const JsonPath& path) {
  json::expect_object(value, path, "Item");
  std::optional<std::string> content = string_field(value, "content", path);
  std::optional<std::string> created_at = string_field(value, "created_at", path);
  std::optional<std::string> id = string_field(value, "id", path);
  std::optional<std::string> notes = string_field(value, "notes", path);
  std::optional<Priority> priority;
  if (const Json* p = json::find_field(value, "priority")) {
    priority = priority_from_json(*p, path.key("priority"));
  }
  std::optional<Status> status;
  if (const Json* s = json::find_field(value, "status")) {
    status = status_from_json(*s, path.key("status"));
  }
  std::optional<std::string> updated_at = string_field(value, "updated_at", path);
  // Must come before the dereferences below, which rely on `kItemMissingOrder` naming each key but
  // the optional `notes`. For example, `{"status":"Done"}` lacks `content` but has already failed
  // above, with "Unknown enum constructor Done".
  report_missing(value, path, kItemMissingOrder);
  Item out;
  out.content = std::move(*content);
  out.created_at = std::move(*created_at);
  out.id = std::move(*id);
  out.notes = std::move(notes);
  out.priority = *priority;
  out.status = *status;
  out.updated_at = std::move(*updated_at);
  return out;
}

Json Items::to_json() const {
  Json list = Json::array();
  for (const Item& item : todos) list.push_back(item.to_json());
  Json out = Json::object();
  out["todos"] = std::move(list);
  out["created_at"] = created_at;
  out["updated_at"] = updated_at;
  return out;
}

std::string Items::file_text() const {
  return json::write_pretty(to_json());
}

Items Items::from_json(const Json& value, const JsonPath& path) {
  json::expect_object(value, path, "Items");
  std::optional<std::vector<Item>> todos;
  if (const Json* list = json::find_field(value, "todos")) {
    // Passes on the path given for the element, so an error inside an item is raised there and not
    // at the list.
    todos = json::decode_array(*list, path.key("todos"), [](const Json& v, const JsonPath& p) {
      return Item::from_json(v, p);
    });
  }
  std::optional<std::string> created_at = string_field(value, "created_at", path);
  std::optional<std::string> updated_at = string_field(value, "updated_at", path);
  report_missing(value, path, kItemsMissingOrder);
  Items out;
  out.todos = std::move(*todos);
  out.created_at = std::move(*created_at);
  out.updated_at = std::move(*updated_at);
  return out;
}

}  // namespace tavik::todo
