/*
 * Checks the conversation store against a real temporary directory: the ids it gives, the text and
 * modes of its files, and what a save leaves behind when it succeeds or fails. The fixture gives
 * each test its own tree and a clock that starts at 1000, and `make` hands the store a source with
 * a fixed seed, so ids and timestamps can be foretold. The store's calls are coroutines; the
 * fixture's `make` and `save` run them to their end, so the test bodies read as plain sequential
 * code. Results are read back through the file system, since the store itself offers no reading.
 */
#include "internal/conversation/manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "async/os_error/os_error.h"
#include "core/json/parse.h"
#include "internal/conversation/test_clock.h"
#include "openai/message_param.h"
#include "testing/runtime/loop_check.h"
#include "testing/temp_tree/temp_tree.h"

namespace tavik::internal::conversation {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

// A fixed seed of the exact length the generator names, so that each run draws the same ids.
const std::string kSeed(rand::Rand::kSeedSize, '\x05');

// Each call starts the sequence anew: two stores made with it give the same first id.
std::shared_ptr<uuid::Source> seeded_source() {
  return std::make_shared<uuid::RandSource>(rand::Rand(kSeed));
}

// The ids a store with `seeded_source` gives, in order.
std::vector<std::string> seeded_ids(int n) {
  // Works on a second source with the same seed, so it foretells the ids without drawing from the
  // store's own source.
  uuid::Generator generator(seeded_source());
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(generator.v4().to_string());
  return out;
}

// The file's bytes as they stand, without newline translation. A file that cannot be opened reads
// as an empty string, so a missing file shows up as a failed comparison.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ManagerTest : public ::testing::Test {
 protected:
  fs::path dir() const { return fs::path(base_) / ".vornagent" / "conversations"; }

  // What the store's directory holds.
  std::vector<std::string> names() const {
    // A directory iterator promises no order, so comparing the result as a list is sound while at
    // most one name is expected, as in the tests here.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir())) out.push_back(e.path().filename());
    return out;
  }

  // The optional gives the coroutine a place to put the store, which has no public constructor to
  // make an empty one first. The clock is shared by all stores of one test, so a second store goes
  // on from where the first left the time.
  Manager make(std::shared_ptr<uuid::Source> source = seeded_source()) {
    std::optional<Manager> m;
    tavik_testing::run_loop([&]() -> async::Async<void> {
      m.emplace(co_await Manager::new_(std::move(source), clock_, base_));
    });
    return std::move(*m);
  }

  void save(const Manager& m, const Conversation& c) {
    tavik_testing::run_loop([&]() -> async::Async<void> { co_await m.save(c); });
  }

  // Declared before `base_`, which is initialized from it: members are built in order of
  // declaration.
  tavik_testing::TempTree tree_{"conversation_test"};
  const std::string base_ = tree_.path();
  std::shared_ptr<SteppingClock> clock_ = std::make_shared<SteppingClock>(1'000);
};

TEST_F(ManagerTest, CreationMakesTheDirectoryAndLeavesOldFiles) {
  make();
  EXPECT_TRUE(fs::is_directory(dir()));
  // A file that the second creation finds in the directory; it must come through unread and
  // unchanged.
  std::ofstream(dir() / "old.json") << "kept";
  make();
  EXPECT_EQ(read(dir() / "old.json"), "kept");
}

TEST_F(ManagerTest, CreationFailsWhereTheDirectoryCannotBe) {
  // A plain file takes the name of the parent directory, so the directories below it cannot be
  // made.
  std::ofstream(fs::path(base_) / ".vornagent") << "a file";
  EXPECT_THROW(make(), async::OSError);
}

TEST_F(ManagerTest, IdsComeFromTheSource) {
  Manager m = make();
  const std::vector<std::string> ids = seeded_ids(2);
  EXPECT_EQ(m.new_conversation("history").id(), ids[0]);
  EXPECT_EQ(m.new_conversation("history").id(), ids[1]);

  // Creating the store draws no id, so `make` succeeds with this source and the error comes out of
  // `new_conversation`.
  class Failing : public uuid::Source {
    std::uint64_t uint64() override { throw core::Failure("no entropy"); }
  };
  Manager failing = make(std::make_shared<Failing>());
  EXPECT_THROW(failing.new_conversation("history"), core::Failure);
}

TEST_F(ManagerTest, AnEmptyConversationFile) {
  Manager m = make();
  const Conversation c = m.new_conversation("history");
  save(m, c);
  const std::string id = seeded_ids(1)[0];
  // A new conversation takes two clock readings, hence 1000 for its creation and 1001 for its
  // update. There is no "description" key when none was given, and the text ends without a
  // newline.
  EXPECT_EQ(read(dir() / (id + ".json")),
            "{\n"
            "  \"name\": \"history\",\n"
            "  \"id\": \"" +
                id +
                "\",\n"
                "  \"messages\": [],\n"
                "  \"created_at\": 1000,\n"
                "  \"updated_at\": 1001\n"
                "}");
}

TEST_F(ManagerTest, FileAfterOneTurn) {
  Manager m = make();
  Conversation c = m.new_conversation("history");
  c.add_message(openai::user_message("hi"));
  c.add_message(openai::assistant_message("hello"));
  save(m, c);
  const fs::path file = m.file_of(c.id());
  EXPECT_EQ(file, dir() / (c.id() + ".json"));
  const Json j = core::json::parse(read(file));
  EXPECT_EQ(j, c.to_json());
  ASSERT_EQ(j["messages"].size(), 2u);
  // Creation used up 1000 and 1001, so the two messages get 1002 and 1003. A message's timestamp
  // is written as a string, while `updated_at` is a number and equals the last message's time.
  EXPECT_EQ(j["messages"][0]["timestamp"], "1002");
  EXPECT_EQ(j["messages"][1]["timestamp"], "1003");
  EXPECT_EQ(j["updated_at"], 1003);
  EXPECT_FALSE(j.contains("description"));
  EXPECT_FALSE(j["messages"][1].contains("usage"));
}

// The file's text to the byte, with every kind of message, usage and a description.
TEST_F(ManagerTest, FileTextOfEveryKindOfMessage) {
  Manager m = make();
  Conversation c = m.new_conversation("history", "a \"described\" one");
  c.add_message(openai::system_message("You are terse.\n\tBe exact."));
  c.add_message(openai::user_message(
      std::vector{
          openai::text_content_part("part one"),
          openai::text_content_part("part two: é ✓ \U0001F600", openai::CacheControl::Ephemeral)},
      "ann"));
  // The cost 0.25 is exact in binary, so its decimal text leaves no room for rounding.
  openai::CompletionUsage usage;
  usage.completion_tokens = 12;
  usage.prompt_tokens = 30;
  usage.total_tokens = 42;
  usage.cost = 0.25;
  // The second detail is absent and must leave no key in the file.
  usage.prompt_tokens_details = openai::PromptTokensDetails{8, std::nullopt};
  c.add_message(openai::assistant_message(
                    "Looking.", std::nullopt,
                    {openai::tool_call("call_1", "read_file", R"({"path": "src/a b.trw"})")}),
                usage);
  // Holds a quote, a backslash, a carriage return and two control bytes, to pin down which are
  // escaped.
  c.add_message(
      openai::tool_message(std::string("line 1\nline \"2\" \\ \r\x01\x7f /end"), "call_1"));
  // With neither content nor calls, the message still writes an empty "tool_calls" list but no
  // "content" key.
  c.add_message(openai::assistant_message());
  save(m, c);
  const std::string id = seeded_ids(1)[0];
  // In the raw literals a backslash is a plain character, so `\n` there is the two-character JSON
  // escape. The byte 0x7f goes into the file unescaped, unlike 0x01, so it stands in an ordinary
  // literal between two raw ones.
  EXPECT_EQ(read(m.file_of(c.id())),
            R"json({
  "name": "history",
  "id": ")json" +
                id +
                R"json(",
  "messages": [
    {
      "timestamp": "1002",
      "message": {
        "role": "system",
        "content": "You are terse.\n\tBe exact."
      }
    },
    {
      "timestamp": "1003",
      "message": {
        "role": "user",
        "content": [
          {
            "type": "text",
            "text": "part one"
          },
          {
            "type": "text",
            "text": "part two: é ✓ 😀",
            "cache_control": {
              "type": "ephemeral"
            }
          }
        ],
        "name": "ann"
      }
    },
    {
      "timestamp": "1004",
      "message": {
        "role": "assistant",
        "tool_calls": [
          {
            "id": "call_1",
            "function": {
              "name": "read_file",
              "arguments": "{\"path\": \"src/a b.trw\"}"
            },
            "type": "function"
          }
        ],
        "content": "Looking."
      },
      "usage": {
        "completion_tokens": 12,
        "cost": 0.25,
        "prompt_tokens": 30,
        "prompt_tokens_details": {
          "cached_tokens": 8
        },
        "total_tokens": 42
      }
    },
    {
      "timestamp": "1005",
      "message": {
        "role": "tool",
        "content": [
          {
            "type": "text",
            "text": "line 1\nline \"2\" \\ \r\u0001)json"
                "\x7f"
                R"json( /end"
          }
        ],
        "tool_call_id": "call_1"
      }
    },
    {
      "timestamp": "1006",
      "message": {
        "role": "assistant",
        "tool_calls": []
      }
    }
  ],
  "created_at": 1000,
  "updated_at": 1006,
  "description": "a \"described\" one"
})json");
}

TEST_F(ManagerTest, SaveMakesTheDirectoryAgain) {
  Manager m = make();
  Conversation c = m.new_conversation("history");
  c.add_message(openai::user_message("hi"));
  // The directory goes after the store was made, so the save itself has to bring it back.
  fs::remove_all(dir());
  save(m, c);
  EXPECT_EQ(core::json::parse(read(m.file_of(c.id()))), c.to_json());
}

TEST_F(ManagerTest, SaveLeavesNothingBesideTheFile) {
  Manager m = make();
  Conversation c = m.new_conversation("history");
  // The first save creates the file and the second replaces it; a temporary file left by either
  // would show up in `names`.
  save(m, c);
  c.add_message(openai::user_message("hi"));
  save(m, c);
  EXPECT_EQ(names(), std::vector<std::string>{c.id() + ".json"});
}

TEST_F(ManagerTest, FileModes) {
  // The mask belongs to the whole process. It is fixed here so that the expected mode does not
  // hang on the environment, and put back before the checks.
  const ::mode_t old_mask = ::umask(022);
  Manager m = make();
  Conversation fresh = m.new_conversation("history");
  save(m, fresh);
  Conversation kept = m.new_conversation("history");
  save(m, kept);
  ::chmod(m.file_of(kept.id()).c_str(), 0600);
  // The file now has a mode of its own; replacing it must carry that mode over instead of giving
  // the default.
  kept.add_message(openai::user_message("hi"));
  save(m, kept);
  ::umask(old_mask);
  // 0644 is what remains of 0666 under the mask 022.
  EXPECT_EQ(fs::status(m.file_of(fresh.id())).permissions(), fs::perms(0644));
  EXPECT_EQ(fs::status(m.file_of(kept.id())).permissions(), fs::perms(0600));
  EXPECT_EQ(core::json::parse(read(m.file_of(kept.id()))), kept.to_json());
}

TEST_F(ManagerTest, ALinkIsWrittenThrough) {
  Manager m = make();
  Conversation c = m.new_conversation("history");
  const fs::path target = fs::path(base_) / "elsewhere.json";
  std::ofstream(target) << "old";
  // The link exists before the first save. Renaming a new file onto the link's own name would turn
  // it into a plain file and leave "old" in the target, so both are checked.
  fs::create_symlink(target, m.file_of(c.id()));
  c.add_message(openai::user_message("hi"));
  save(m, c);
  EXPECT_TRUE(fs::is_symlink(m.file_of(c.id())));
  EXPECT_EQ(core::json::parse(read(target)), c.to_json());
}

TEST_F(ManagerTest, AFailedSaveRaises) {
  Manager m = make();
  Conversation c = m.new_conversation("history");
  fs::remove_all(dir());
  // A plain file now stands at the directory's path, so nothing can be made below it.
  std::ofstream(dir()) << "not a directory";
  try {
    save(m, c);
    // Reached when no error comes; without it a save that wrongly succeeds would skip the catch
    // block unnoticed.
    ADD_FAILURE() << "saved";
  } catch (const async::OSError& e) {
    EXPECT_EQ(e.errnum(), ENOTDIR) << e.to_string();
  }
  EXPECT_EQ(read(dir()), "not a directory");
}

TEST_F(ManagerTest, AFailedSaveLeavesWhatWasThere) {
  Manager m = make();
  Conversation c = m.new_conversation("history");
  // Something that is no file stands where the file goes; the save fails and leaves it so.
  fs::create_directory(m.file_of(c.id()));
  // The directory has something in it, so it cannot be swapped for a file, and a save that cleared
  // it away would be seen.
  std::ofstream(fs::path(m.file_of(c.id())) / "inside") << "kept";
  EXPECT_THROW(save(m, c), async::OSError);
  EXPECT_EQ(read(fs::path(m.file_of(c.id())) / "inside"), "kept");
  // The failed save must not leave a temporary file next to it either.
  EXPECT_EQ(names(), std::vector<std::string>{c.id() + ".json"});
}

// Where the directory takes no new file, the file is not written in place either: a save cut
// short in place would leave no whole conversation at all.
TEST_F(ManagerTest, ASaveThatCannotReplaceTheFileFailsAndLeavesIt) {
  // The modes set below let anyone write the file itself but nobody add a name to its directory.
  // Writing in place would thus succeed, and only replacing the file fails, which is the case to
  // tell apart.
  Manager m = make();
  Conversation c = m.new_conversation("history");
  save(m, c);
  const std::string before = read(m.file_of(c.id()));
  ::chmod(base_.c_str(), 0755);
  ::chmod(m.file_of(c.id()).c_str(), 0666);
  ::chmod(dir().c_str(), 0555);
  // Makes the text to be saved differ from the one on disk, so that a write in place could not
  // pass for an untouched file.
  c.add_message(openai::user_message("hello"));
  // Permissions do not bind the superuser: the save is made as somebody else.
  const bool as_root = ::geteuid() == 0;
  if (as_root) ASSERT_EQ(::seteuid(65534), 0);
  // Stays 0 if the save raises nothing, which then fails the comparison with EACCES.
  int err = 0;
  try {
    save(m, c);
  } catch (const async::OSError& e) {
    err = e.errnum();
  }
  // The first identity returns before the directory's mode is restored and the results are read.
  if (as_root) ASSERT_EQ(::seteuid(0), 0);
  ::chmod(dir().c_str(), 0755);
  EXPECT_EQ(err, EACCES);
  EXPECT_EQ(read(m.file_of(c.id())), before);
  EXPECT_EQ(names(), std::vector<std::string>{c.id() + ".json"});
}

}  // namespace
}  // namespace tavik::internal::conversation
