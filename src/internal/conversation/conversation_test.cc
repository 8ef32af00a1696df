/*
 * Runs a conversation on a clock that moves by one at each reading, so every expected time also
 * counts the readings made before it. The tests cover the stamps, the JSON form with and without
 * its optional fields, and the return to a checkpoint.
 */
#include "internal/conversation/conversation.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/write.h"
#include "internal/conversation/test_clock.h"

namespace tavik::internal::conversation {
namespace {

using core::json::Json;

TEST(Conversation, CreationReadsTheClockTwice) {
  auto clock = std::make_shared<SteppingClock>(100);
  const Conversation c(clock, "history", std::nullopt, "id-1");
  // The two times differ only because the constructor reads the clock separately for each.
  EXPECT_EQ(c.created_at(), 100);
  EXPECT_EQ(c.updated_at(), 101);
  EXPECT_TRUE(c.messages().empty());
  EXPECT_EQ(c.to_json().dump(),
            R"({"name":"history","id":"id-1","messages":[],"created_at":100,"updated_at":101})");
}

TEST(Conversation, MessagesAreStampedAndUpdateTheConversation) {
  auto clock = std::make_shared<SteppingClock>(1'700'000'000'000);
  Conversation c(clock, "history", std::nullopt, "id-1");
  c.add_message(openai::user_message("hi"));
  c.add_message(openai::assistant_message("hello"));
  ASSERT_EQ(c.messages().size(), 2u);
  // Creation used the readings ending in 0 and 1, so the first message gets 2 and the second 3.
  EXPECT_EQ(c.messages()[0].timestamp, 1'700'000'000'002);
  EXPECT_EQ(c.messages()[1].timestamp, 1'700'000'000'003);
  EXPECT_EQ(c.updated_at(), 1'700'000'000'003);
  EXPECT_EQ(c.to_param(), (std::vector<openai::ChatCompletionMessageParam>{
                              openai::user_message("hi"), openai::assistant_message("hello")}));
  // Message stamps are written as strings, while the conversation's own two times are numbers.
  EXPECT_EQ(core::json::write(c.to_json()),
            R"({"name":"history","id":"id-1","messages":[)"
            R"({"timestamp":"1700000000002","message":{"role":"user","content":"hi"}},)"
            R"({"timestamp":"1700000000003","message":{"role":"assistant","tool_calls":[],)"
            R"("content":"hello"}}],"created_at":1700000000000,"updated_at":1700000000003})");
}

TEST(Conversation, UsageAndDescriptionAppearOnlyWhenGiven) {
  auto clock = std::make_shared<SteppingClock>(0);
  Conversation c(clock, "notes", "about things", "id-2");
  openai::CompletionUsage usage;
  usage.completion_tokens = 1;
  usage.prompt_tokens = 2;
  usage.total_tokens = 3;
  c.add_message(openai::assistant_message("x"), usage);
  const Json j = c.to_json();
  EXPECT_EQ(j["description"], "about things");
  EXPECT_EQ(j["messages"][0]["usage"], usage.to_json());
  std::vector<std::string> keys;
  // Collecting the keys checks their order as well as their presence: the optional ones come last,
  // so leaving them out does not move the others.
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "id", "messages", "created_at", "updated_at",
                                            "description"}));
  keys.clear();
  for (const auto& [k, v] : j["messages"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "message", "usage"}));
}

TEST(Conversation, RestoreGoesBackToACheckpoint) {
  auto clock = std::make_shared<SteppingClock>(10);
  Conversation c(clock, "history", std::nullopt, "id-3");
  c.add_message(openai::user_message("one"));
  const Conversation::Checkpoint mark = c.checkpoint();
  // The JSON is taken at the checkpoint and holds messages and times, so one comparison covers
  // both.
  const Json before = c.to_json();
  c.add_message(openai::user_message("two"));
  c.add_message(openai::assistant_message("three"));
  c.restore(mark);
  EXPECT_EQ(c.to_json(), before);
  // Creation read 10 and 11 and "one" was stamped 12; the readings 13 and 14 of the dropped
  // messages leave no trace here.
  EXPECT_EQ(c.updated_at(), 12);
  // Restoring to the same checkpoint again finds nothing to drop and changes nothing.
  c.restore(mark);
  EXPECT_EQ(c.to_json(), before);
}

}  // namespace
}  // namespace tavik::internal::conversation
