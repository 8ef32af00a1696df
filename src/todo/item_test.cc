#include "todo/item.h"

#include <string>

#include <gtest/gtest.h>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "testing/json/decode_outcome.h"

namespace tavik::todo {
namespace {

// High and InProgress both differ from the defaults in `Item`, so a value that got lost on the way
// would show. The one time goes into `created_at` and `updated_at` alike.
Item sample(std::string content, std::optional<std::string> notes) {
  return Item::new_(std::move(content), std::move(notes), Priority::High, Status::InProgress,
                    "2024-05-01T10:00:00", "0a1b2c3d");
}

TEST(FileText, GoldenForm) {
  Items items;
  items.todos.push_back(sample("say \"hi\" \\ a/b ✅ é", "tab\there\nline\b\f\r\x01\x1f"));
  items.todos.push_back(sample("second", std::nullopt));
  // Moves the change time away from the creation time, so that swapping the two keys would fail
  // the comparison.
  items.todos.back().updated_at = "2024-05-01T10:00:05";
  items.created_at = "2024-05-01T09:00:00";
  items.updated_at = "2024-05-01T10:00:06";
  // In the raw string the backslashes are the JSON text's own. The closing brace is the last
  // character, so a final line feed would be a mismatch.
  const std::string want = R"({
  "todos": [
    {
      "content": "say \"hi\" \\ a/b ✅ é",
      "created_at": "2024-05-01T10:00:00",
      "id": "0a1b2c3d",
      "notes": "tab\there\nline\b\f\r\u0001\u001f",
      "priority": "High",
      "status": "InProgress",
      "updated_at": "2024-05-01T10:00:00"
    },
    {
      "content": "second",
      "created_at": "2024-05-01T10:00:00",
      "id": "0a1b2c3d",
      "priority": "High",
      "status": "InProgress",
      "updated_at": "2024-05-01T10:00:05"
    }
  ],
  "created_at": "2024-05-01T09:00:00",
  "updated_at": "2024-05-01T10:00:06"
})";
  EXPECT_EQ(items.file_text(), want);
  // Reading the expected text, not the written one, keeps the reader's check independent of the
  // writer.
  EXPECT_EQ(Items::from_json(core::json::parse(want)), items);
}

TEST(FileText, EmptyList) {
  Items items;
  items.created_at = "c";
  items.updated_at = "u";
  EXPECT_EQ(items.file_text(),
            "{\n  \"todos\": [],\n  \"created_at\": \"c\",\n  \"updated_at\": \"u\"\n}");
}

// The bytes are spelled out because a trailing variation selector would be invisible in the source
// but would make these comparisons fail.
TEST(Icons, OneCharacterEach) {
  EXPECT_EQ(icon(Status::Pending), "\xE2\x8F\xB3");
  EXPECT_EQ(icon(Status::InProgress), "\xF0\x9F\x94\x84");
  EXPECT_EQ(icon(Status::Completed), "\xE2\x9C\x85");
  EXPECT_EQ(icon(Priority::High), "\xF0\x9F\x94\xB4");
  EXPECT_EQ(icon(Priority::Medium), "\xF0\x9F\x9F\xA1");
  EXPECT_EQ(icon(Priority::Low), "\xF0\x9F\x9F\xA2");
}

TEST(Item, UpdateTakesWhatIsGiven) {
  const Item old = sample("old", "n");
  const Item kept = old.update(std::nullopt, KeepNotes{}, std::nullopt, std::nullopt, "t2");
  EXPECT_EQ(kept.content, "old");
  EXPECT_EQ(kept.notes, "n");
  EXPECT_EQ(kept.status, Status::InProgress);
  EXPECT_EQ(kept.priority, Priority::High);
  EXPECT_EQ(kept.updated_at, "t2");
  EXPECT_EQ(kept.created_at, old.created_at);
  EXPECT_EQ(kept.id, old.id);

  // An empty optional selects the replacing side of `NotesChange` and so clears the notes, unlike
  // `KeepNotes{}` above.
  const Item changed =
      old.update("new", std::optional<std::string>(), Status::Completed, Priority::Low, "t3");
  EXPECT_EQ(changed.content, "new");
  EXPECT_EQ(changed.notes, std::nullopt);
  EXPECT_EQ(changed.status, Status::Completed);
  EXPECT_EQ(changed.priority, Priority::Low);
  EXPECT_EQ(old.content, "old");

  EXPECT_EQ(
      old.update(std::nullopt, std::optional<std::string>("m"), std::nullopt, std::nullopt, "t4")
          .notes,
      "m");
}

// The fields of a complete item without braces and without notes, so that a case can append
// further keys before closing the object.
constexpr const char* kItem =
    R"("content":"c","created_at":"t","id":"01234567","priority":"Low","status":"Pending",)"
    R"("updated_at":"t")";

std::string list_with(const std::string& item) {
  return R"({"todos":[)" + item + R"(],"created_at":"t","updated_at":"t"})";
}

TEST(Readers, WhatLoadsAndWhatFails) {
  struct Case {
    int line;
    std::string json;
    std::string want;  // "ok", or the error's pointer and message
  };
  // An error in the top object has an empty pointer, so its expected text begins with a space. The
  // missing-key rows for an item form a ladder: each adds the key that the row before reported,
  // and the next one in `kItemMissingOrder` turns up. In the last row both values are bad, and
  // `id` is reported because it stands before `status` in the JSON form.
  const Case cases[] = {
      {__LINE__, list_with(std::string("{") + kItem + "}"), "ok"},
      {__LINE__, list_with(std::string("{") + kItem + R"(,"notes":"n","extra":[1]})"), "ok"},
      {__LINE__,
       R"({"updated_at":"t","extra":1,"todos":[{"updated_at":"t","status":"Pending",)"
       R"("priority":["Low","ignored",3],"id":"x","created_at":"t","content":"c"}],)"
       R"("created_at":"t"})",
       "ok"},
      {__LINE__, "[]", " Expected object to deserialize Items"},
      {__LINE__, R"({"todos":[]})", " Missing field updated_at"},
      {__LINE__, R"({"updated_at":"t"})", " Missing field todos"},
      {__LINE__, R"({"updated_at":"t","todos":[]})", " Missing field created_at"},
      {__LINE__, R"({"todos":{}})", "/todos Array::from_json: expected array"},
      {__LINE__, R"({"todos":[],"created_at":1})",
       "/created_at String::from_json: expected string"},
      {__LINE__, list_with("3"), "/todos/0 Expected object to deserialize Item"},
      {__LINE__, list_with(std::string("{") + kItem + R"(,"notes":null})"),
       "/todos/0/notes String::from_json: expected string"},
      {__LINE__, list_with(R"({"content":"c"})"), "/todos/0 Missing field updated_at"},
      {__LINE__, list_with(R"({"content":"c","updated_at":"t"})"), "/todos/0 Missing field status"},
      {__LINE__, list_with(R"({"updated_at":"t","status":"Pending"})"),
       "/todos/0 Missing field priority"},
      {__LINE__, list_with(R"({"updated_at":"t","status":"Pending","priority":"Low"})"),
       "/todos/0 Missing field id"},
      {__LINE__, list_with(R"({"updated_at":"t","status":"Pending","priority":"Low","id":"i"})"),
       "/todos/0 Missing field created_at"},
      {__LINE__,
       list_with(
           R"({"updated_at":"t","status":"Pending","priority":"Low","id":"i","created_at":"t"})"),
       "/todos/0 Missing field content"},
      // A value of the wrong kind is found before a missing key.
      {__LINE__, list_with(R"({"status":7})"),
       "/todos/0/status Expected string or array for tag in enum when derserializing Status"},
      {__LINE__, list_with(R"({"status":[]})"),
       "/todos/0/status Missing tag in array[0] when derserializing Status"},
      {__LINE__, list_with(R"({"status":[1]})"),
       "/todos/0/status Expected string tag at array[0] when derserializing Status"},
      {__LINE__, list_with(R"({"status":"Done"})"),
       "/todos/0/status Unknown enum constructor Done when deserializing Status"},
      {__LINE__, list_with(R"({"priority":"low"})"),
       "/todos/0/priority Unknown enum constructor low when deserializing Priority"},
      {__LINE__, list_with(R"({"priority":null})"),
       "/todos/0/priority Expected string or array for tag in enum when derserializing Priority"},
      {__LINE__, list_with(R"({"priority":[]})"),
       "/todos/0/priority Missing tag in array[0] when derserializing Priority"},
      {__LINE__, list_with(R"({"priority":[false]})"),
       "/todos/0/priority Expected string tag at array[0] when derserializing Priority"},
      {__LINE__, list_with(R"({"id":5,"status":"Bad"})"),
       "/todos/0/id String::from_json: expected string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Parsing stays outside the measured call, so a malformed row fails as a bad test and is not
    // taken for a reader's error.
    const core::json::Json value = core::json::parse(c.json);
    EXPECT_EQ(tavik_testing::decode_outcome([&] { Items::from_json(value); }), c.want);
  }
}

// The table above only shows that the array form loads; this checks which value it gives.
TEST(Readers, ArrayPriorityAndNotes) {
  const Items items = Items::from_json(core::json::parse(list_with(
      R"({"content":"c","created_at":"t","id":"i","priority":["Low"],"status":["Completed"],)"
      R"("updated_at":"t","notes":"n"})")));
  ASSERT_EQ(items.todos.size(), 1u);
  EXPECT_EQ(items.todos[0].priority, Priority::Low);
  EXPECT_EQ(items.todos[0].status, Status::Completed);
  EXPECT_EQ(items.todos[0].notes, "n");
}

TEST(Json, NamesAndKeyOrder) {
  EXPECT_EQ(core::json::write(to_json(Status::InProgress)), R"("InProgress")");
  EXPECT_EQ(core::json::write(to_json(Priority::Medium)), R"("Medium")");
  EXPECT_EQ(core::json::write(sample("c", std::nullopt).to_json()),
            R"({"content":"c","created_at":"2024-05-01T10:00:00","id":"0a1b2c3d",)"
            R"("priority":"High","status":"InProgress","updated_at":"2024-05-01T10:00:00"})");
}

}  // namespace
}  // namespace tavik::todo
