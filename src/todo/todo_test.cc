/*
 * Runs the store against temporary directories, with a clock that moves one second at each reading
 * and a random source that hands out known values. Times and ids can therefore be predicted by
 * counting: creating a `Store` takes readings 0 and 1, and the next operation starts at 2.
 * `in_loop` drives the coroutines, and `load_error` turns what `load` raises into text. The last
 * tests make saves fail and check that the old file survives.
 */
#include "todo/todo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/error_forms.h"
#include "core/json/parse.h"
#include "testing/file_size_limit/file_size_limit.h"
#include "testing/runtime/loop_check.h"
#include "testing/temp_tree/temp_tree.h"
#include "todo/test_support.h"

namespace tavik::todo {
namespace {

using test::FailingSource;
using test::FixedSource;
using test::Store;
using test::TickingClock;

constexpr const char* kFile = ".vornagent/todos/current_session.json";

// The callers look at the results as soon as this returns, so it relies on `run_loop` coming back
// only after `body` has finished.
template <class F>
void in_loop(F body) {
  tavik_testing::run_loop([&]() -> async::Async<void> { co_await body(); });
}

void save(Todo& todo) {
  in_loop([&]() { return todo.save(); });
}

// The text of what `load` raised, or "no error".
std::string load_error(Todo& todo) {
  std::string got = "no error";
  in_loop([&]() -> async::Async<void> {
    try {
      co_await todo.load();
    } catch (...) {
      got = core::error_text(std::current_exception());
    }
  });
  return got;
}

std::vector<std::string> contents(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const Item& item : items) out.push_back(item.content);
  return out;
}

TEST(Config, IdIsTheTopOfTheFirstDraw) {
  // One id takes two draws, and its eight digits are the top 32 bits of the first:
  // 0xDEADBEEF12345678 gives `deadbeef`. The third value checks that leading zeros are kept and
  // that letters come out in lowercase.
  auto source = std::make_shared<FixedSource>(
      std::deque<std::uint64_t>{0xDEADBEEF12345678u, 0x1111111111111111u, 0x00000A0Bffffffffu, 0});
  const Config config{source, clock::epoch(), "/w"};
  EXPECT_EQ(config.uuid(), "deadbeef");
  EXPECT_EQ(source->draws(), 2);
  EXPECT_EQ(config.uuid(), "00000a0b");
  EXPECT_EQ(source->draws(), 4);

  const Config failing{std::make_shared<FailingSource>(), clock::epoch(), "/w"};
  EXPECT_EQ(failing.uuid(), R"(UUID error: Failure("no entropy"))");
}

TEST(Config, FilePath) {
  // The path needs neither the source nor the clock, so both can be null. The joins also drop the
  // trailing slash and the `./` of the base directory.
  EXPECT_EQ((Config{nullptr, nullptr, "/w/p/"}).todo_file_path(),
            "/w/p/.vornagent/todos/current_session.json");
  EXPECT_EQ((Config{nullptr, nullptr, "rel/./p"}).todo_file_path(),
            "rel/p/.vornagent/todos/current_session.json");
}

TEST(Todo, NewListIsStampedAndTouchesNoFile) {
  tavik_testing::TempTree tree("todo");
  Store store(tree.path());
  EXPECT_TRUE(store.todo->items.todos.empty());
  EXPECT_EQ(store.todo->items.created_at, TickingClock::at(0));
  EXPECT_EQ(store.todo->items.updated_at, TickingClock::at(1));
  EXPECT_FALSE(std::filesystem::exists(tree.path(".vornagent")));
}

TEST(Todo, ParseLinesAndTags) {
  struct Case {
    int line;
    std::string text;
    std::vector<std::string> want;
  };
  // An opening tag without its closing one is no tag, so that text is read as a line and only
  // loses its dash. Inside a tag the dash stays, because markers are removed from lines only. `+
  // c` and `1) d` have no marker, and lines made of a bare marker give no item.
  const Case cases[] = {
      {__LINE__,
       "1. Write tests\n\n2. Fix the bug\n- Ship it",
       {"Write tests", "Fix the bug", "Ship it"}},
      {__LINE__, "  * a  \r\n\t12.   b\n7.\n-\n+ c\n1) d", {"a", "b", "+ c", "1) d"}},
      {__LINE__, "words <task>  one  </task> <task></task> more", {"one"}},
      {__LINE__, "<task>a<task>b</task>", {"b"}},
      {__LINE__, "- <task>open only", {"<task>open only"}},
      {__LINE__, "x </task> y", {"x </task> y"}},
      {__LINE__, "<task>- keep the dash</task>", {"- keep the dash"}},
      {__LINE__, "", {}},
      {__LINE__, " \n\t\r\n ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Store store("/w");
    store.todo->parse(c.text, Priority::Low, "n");
    EXPECT_EQ(contents(store.todo->todos()), c.want);
    for (const Item& item : store.todo->todos()) {
      EXPECT_EQ(item.status, Status::Pending);
      EXPECT_EQ(item.priority, Priority::Low);
      EXPECT_EQ(item.notes, "n");
    }
  }
}

TEST(Todo, ParseStampsEachItemAndDrawsEachId) {
  Store store("/w");
  store.todo->add_task("old", Status::Completed, Priority::High, std::nullopt);
  // Four readings so far: two for the new store, one for the added item and one for the list's
  // stamp. Reading `before` is therefore the next one, which goes to both times of the parsed
  // list; the items take the readings after it.
  const int before = store.clock->readings();
  store.todo->parse("a\nb", Priority::Medium, std::nullopt);
  const std::vector<Item> items = store.todo->todos();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(store.todo->items.created_at, TickingClock::at(before));
  EXPECT_EQ(store.todo->items.updated_at, TickingClock::at(before));
  EXPECT_EQ(items[0].created_at, TickingClock::at(before + 1));
  EXPECT_EQ(items[0].updated_at, TickingClock::at(before + 1));
  EXPECT_EQ(items[1].created_at, TickingClock::at(before + 2));
  EXPECT_NE(items[0].id, items[1].id);
  EXPECT_EQ(items[0].notes, std::nullopt);
}

TEST(Todo, AddTaskKeepsTheContentAsGiven) {
  struct Case {
    int line;
    std::string content;
    std::string want;
  };
  // Unlike `parse`, adding a task neither trims nor removes markers nor drops empty content, and
  // only the first tag's text is used.
  const Case cases[] = {
      {__LINE__, "  lead <task> first </task><task>second</task>", " first "},
      {__LINE__, "  padded  ", "  padded  "},
      {__LINE__, "- 1. marker", "- 1. marker"},
      {__LINE__, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Store store("/w");
    const Item item = store.todo->add_task(c.content, Status::InProgress, Priority::High, "n");
    EXPECT_EQ(item.content, c.want);
    EXPECT_EQ(item.status, Status::InProgress);
    EXPECT_EQ(item.notes, "n");
    EXPECT_EQ(store.todo->todos(), std::vector<Item>{item});
    // The item's stamp, then the list's.
    EXPECT_EQ(item.created_at, TickingClock::at(2));
    EXPECT_EQ(store.todo->items.updated_at, TickingClock::at(3));
  }
}

TEST(Todo, FindIsExactAndTodosIsACopy) {
  Store store("/w");
  const Item a = store.todo->add_task("a", Status::Pending, Priority::Low, std::nullopt);
  const Item b = store.todo->add_task("b", Status::Pending, Priority::Low, std::nullopt);
  // With no values given, draw n returns n shifted left by 32 bits, so its top half reads n. The
  // first id uses draws 1 and 2, the second starts at draw 3, hence `00000003`.
  EXPECT_EQ(a.id, "00000001");
  EXPECT_EQ(b.id, "00000003");
  EXPECT_EQ(store.todo->find(a.id), 0u);
  EXPECT_EQ(store.todo->find("00000003"), 1u);
  EXPECT_EQ(store.todo->find("0000000"), std::nullopt);
  // The counted ids here hold no letters, so one with letters is set by hand to show that case
  // matters.
  store.todo->items.todos[1].id = "abcdef01";
  EXPECT_EQ(store.todo->find("ABCDEF01"), std::nullopt);

  const std::vector<Item> copy = store.todo->todos();
  store.todo->update_task(0, a.update("changed", KeepNotes{}, std::nullopt, std::nullopt, "t"));
  EXPECT_EQ(copy[0].content, "a");
  EXPECT_EQ(store.todo->get(0).content, "changed");
  // `readings()` does not advance the clock, so this is the time of the latest reading, taken by
  // `update_task` after it put the item.
  EXPECT_EQ(store.todo->items.updated_at, TickingClock::at(store.clock->readings() - 1));
}

TEST(Todo, SaveWritesTheFileAndStampsEveryTime) {
  tavik_testing::TempTree tree("todo");
  Store store(tree.path());
  save(*store.todo);
  // The save took reading 2 for `updated_at`; the creation time stays at reading 0.
  EXPECT_EQ(tree.read(kFile), "{\n  \"todos\": [],\n  \"created_at\": \"" + TickingClock::at(0) +
                                  "\",\n  \"updated_at\": \"" + TickingClock::at(2) + "\"\n}");

  const Item item = store.todo->add_task("a", Status::Pending, Priority::Medium, std::nullopt);
  save(*store.todo);
  const std::string first = tree.read(kFile);
  save(*store.todo);
  const std::string second = tree.read(kFile);
  EXPECT_NE(first, second);
  Items a = Items::from_json(core::json::parse(first));
  Items b = Items::from_json(core::json::parse(second));
  EXPECT_NE(a.updated_at, b.updated_at);
  // With the stamps levelled, the comparison shows that nothing else differs between the two
  // saves.
  a.updated_at = b.updated_at;
  EXPECT_EQ(a, b);
  EXPECT_EQ(b.todos, std::vector<Item>{item});
  EXPECT_EQ(second.back(), '}');
  EXPECT_EQ(second.find("notes"), std::string::npos);
}

TEST(Todo, LoadReplacesOnlyWhenThereIsAFile) {
  tavik_testing::TempTree tree("todo");
  Store store(tree.path());
  store.todo->add_task("in memory", Status::Pending, Priority::Medium, std::nullopt);
  EXPECT_EQ(load_error(*store.todo), "no error");
  EXPECT_EQ(contents(store.todo->todos()), std::vector<std::string>{"in memory"});

  tree.write(kFile,
             R"({"todos":[{"content":"on disk","created_at":"c","id":"abcdef01","priority":"Low",)"
             R"("status":"Completed","updated_at":"u","notes":"n"}],"created_at":"lc",)"
             R"("updated_at":"lu"})");
  EXPECT_EQ(load_error(*store.todo), "no error");
  EXPECT_EQ(contents(store.todo->todos()), std::vector<std::string>{"on disk"});
  EXPECT_EQ(store.todo->items.created_at, "lc");
  EXPECT_EQ(store.todo->todos()[0].notes, "n");

  // The save changes the loaded list's `updated_at` but keeps its creation time `lc` from the
  // file.
  save(*store.todo);
  const Items saved = Items::from_json(core::json::parse(tree.read(kFile)));
  EXPECT_EQ(saved.todos, store.todo->todos());
  EXPECT_EQ(saved.created_at, "lc");
  EXPECT_EQ(saved.updated_at, TickingClock::at(store.clock->readings() - 1));
}

TEST(Todo, LoadFailuresChangeNothing) {
  struct Case {
    int line;
    std::string bytes;
    std::string want;
  };
  const std::string item_without_id =
      R"({"todos":[{"content":"c","created_at":"c","priority":"Low","status":"Pending",)"
      R"("updated_at":"u"}],"created_at":"c","updated_at":"u"})";
  const std::string null_notes =
      R"({"todos":[{"content":"c","created_at":"c","id":"i","notes":null,"priority":"Low",)"
      R"("status":"Pending","updated_at":"u"}],"created_at":"c","updated_at":"u"})";
  // The rows fail at different stages: the first two in the readers, the unclosed array and the
  // deep nesting in the JSON parser, and the lone 0xff byte in the decoding as UTF-8.
  const Case cases[] = {
      {__LINE__, item_without_id, R"(JsonDecodeError((/todos/0, "Missing field id")))"},
      {__LINE__, null_notes,
       R"(JsonDecodeError((/todos/0/notes, "String::from_json: expected string")))"},
      {__LINE__, "{\"todos\": [", "Unexpected end of file"},
      {__LINE__, "\xff", "tarrowlang/core/encoding/utf8.Malformed.Malformed"},
      {__LINE__, std::string(1100, '[') + std::string(1100, ']'),
       "Depth limit exceeded, please increase the max_nesting_depth parameter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    tavik_testing::TempTree tree("todo");
    Store store(tree.path());
    store.todo->add_task("kept", Status::Pending, Priority::Medium, std::nullopt);
    // The whole list is compared, stamps included, so even a changed time would show.
    const Items before = store.todo->items;
    tree.write(kFile, c.bytes);
    EXPECT_EQ(load_error(*store.todo), c.want);
    EXPECT_EQ(store.todo->items, before);
  }
}

TEST(Todo, LoadOfADirectoryRaisesTheReadError) {
  tavik_testing::TempTree tree("todo");
  Store store(tree.path());
  // A directory passes the existence test, so the failure comes from reading it.
  tree.mkdir(kFile);
  EXPECT_NE(load_error(*store.todo).find("OSError("), std::string::npos);
}

TEST(Todo, SaveKeepsTheModeAndWritesThroughALink) {
  tavik_testing::TempTree tree("todo");
  const std::string target = tree.write("elsewhere/list.json", "old");
  ::chmod(target.c_str(), 0600);
  tree.mkdir(".vornagent/todos");
  tree.symlink(target, kFile);
  Store store(tree.path());
  store.todo->add_task("a", Status::Pending, Priority::Medium, std::nullopt);
  save(*store.todo);
  // The link must still be a link, with the new text and the old mode 0600 found at its target.
  EXPECT_TRUE(std::filesystem::is_symlink(tree.path(kFile)));
  EXPECT_EQ(tree.mode("elsewhere/list.json"), 0600);
  EXPECT_EQ(tree.read("elsewhere/list.json"), store.todo->items.file_text());
}

TEST(Todo, ASaveThatFailsMidwayLeavesTheOldFile) {
  tavik_testing::TempTree tree("todo");
  const std::string old = std::string(64, 'o');
  const std::string file = tree.write(kFile, old);
  ::chmod(file.c_str(), 0640);
  // The text is over 100000 bytes and the cap is 4096, so the write breaks off partway. The
  // outcome leaves the body as a number, 0 only for the expected error, and is checked below.
  const int status = tavik_testing::run_with_file_size_limit(4096, [&]() {
    Store store(tree.path());
    store.todo->add_task(std::string(100000, 'x'), Status::Pending, Priority::Medium, std::nullopt);
    std::string error;
    tavik_testing::run_loop([&]() -> async::Async<void> {
      try {
        co_await store.todo->save();
      } catch (...) {
        error = core::error_text(std::current_exception());
      }
    });
    return error.find("File too large") != std::string::npos ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(tree.read(kFile), old);
  EXPECT_EQ(tree.mode(kFile), 0640);
  // Lists the directory, since a partly written extra file left behind would not show in the old
  // file's content.
  const std::vector<std::string> left = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tree.path(".vornagent/todos"))) {
      names.push_back(e.path().filename());
    }
    return names;
  }();
  EXPECT_EQ(left, std::vector<std::string>{"current_session.json"});
}

// A directory that takes no new file (read-only for us) gets no write in place either: one cut
// short there, by the same cap, would leave no list at all.
TEST(Todo, ASaveWhereTheDirectoryTakesNoNewFileFailsAndLeavesTheOldFile) {
  tavik_testing::TempTree tree("todo");
  const std::string old = std::string(64, 'o');
  const std::string file = tree.write(kFile, old);
  ::chmod(tree.path().c_str(), 0755);
  ::chmod(file.c_str(), 0666);
  // Mode 0555 lets the directory be entered and listed but not take new files. The file itself is
  // writable by all, so it is the directory that stands in the way of the save.
  const std::string dir = tree.path(".vornagent/todos");
  ::chmod(dir.c_str(), 0555);
  const int status = tavik_testing::run_with_file_size_limit(4096, [&]() {
    // Permissions do not bind the superuser: the save is made as somebody else.
    if (::geteuid() == 0 && ::seteuid(65534) != 0) return 2;
    Store store(tree.path());
    store.todo->add_task(std::string(100000, 'x'), Status::Pending, Priority::Medium, std::nullopt);
    std::string error;
    tavik_testing::run_loop([&]() -> async::Async<void> {
      try {
        co_await store.todo->save();
      } catch (...) {
        error = core::error_text(std::current_exception());
      }
    });
    // The whole message is compared: the open is refused and the error names the list's own path.
    // A status of 2 would mean that the user could not be switched.
    return error == "OSError(\"@fs.open(): \\\"" + file + "\\\": Permission denied\")" ? 0 : 1;
  });
  ::chmod(dir.c_str(), 0755);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(tree.read(kFile), old);
}

}  // namespace
}  // namespace tavik::todo
