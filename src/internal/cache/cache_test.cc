/*
 * Checks which messages of a request receive a cache marker and what a marked message looks like
 * as JSON. A table of short conversations covers the placement, with each result reduced to a line
 * of roles and signs. The tests after it compare whole messages or exact JSON text, for the cases
 * where the short form would hide a difference. The sample messages at the top are shared and
 * constant, so the functions under test work on copies.
 */
#include "internal/cache/cache.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavik::internal::cache {
namespace {

using core::json::Json;
using openai::ChatCompletionMessageParam;
using Messages = std::vector<ChatCompletionMessageParam>;

// The system and user samples carry names so that the tests can see whether marking removes them.
const ChatCompletionMessageParam kSystem = openai::system_message("Be brief.", "sys");
const ChatCompletionMessageParam kUser = openai::user_message("hello", "ann");
const ChatCompletionMessageParam kAssistant = openai::assistant_message(
    "looking", std::nullopt, {openai::tool_call("call_1", "read_file", "{}")});
const ChatCompletionMessageParam kTool = openai::tool_message("contents", "call_1");

// Each message as its role, with "*" when its last part carries a marker and "!" after a
// name it kept.
std::string shape(const Messages& messages) {
  std::string out;
  for (const ChatCompletionMessageParam& m : messages) {
    if (!out.empty()) out += ' ';
    out += m.to_json()["role"].get<std::string>();
    // Only the last part is looked at here, so a marker on an earlier part would not show;
    // OnlyTheLastPartIsMarked covers that with the full JSON.
    const openai::ContentParts& parts = m.content();
    if (!parts.empty() && parts.back().cache_control) out += '*';
    if (m.to_json().contains("name")) out += '!';
  }
  return out;
}

TEST(CacheMessages, Breakpoints) {
  struct Case {
    // The line of the table entry, put into the trace so that a failure names the case and not
    // just the loop.
    int line;
    Messages messages;
    std::string want;
  };
  const Case cases[] = {
      {__LINE__, {}, ""},
      {__LINE__, {kSystem, kUser, kAssistant, kTool}, "system* user* assistant tool*"},
      {__LINE__, {kSystem, kSystem, kUser}, "system* system* user*"},
      {__LINE__, {kUser}, "user*"},
      {__LINE__, {kAssistant}, "assistant"},
      {__LINE__, {kSystem}, "system*"},
      {__LINE__, {kUser, kTool, kAssistant}, "user* tool* assistant"},
      {__LINE__, {kUser, kUser, kUser}, "user! user* user*"},
      {__LINE__,
       {kSystem, kUser, kAssistant, kTool, kTool, kAssistant},
       "system* user! assistant tool* tool* assistant"},
      // Only leading system messages are marked; a later one is passed over.
      {__LINE__, {kUser, kSystem, kAssistant}, "user* system! assistant"},
      {__LINE__, {kSystem, kAssistant, kSystem, kUser}, "system* assistant system! user*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(shape(cache_messages(c.messages)), c.want);
  }
}

// With user or tool messages at 1, 3 and 5, the two slots go to 5 and 3, so the user message at 1
// stays as it was, name included. The assistant messages at 2 and 4 use up no slot.
TEST(CacheMessages, InputStaysAndUnmarkedMessagesAreEqual) {
  const Messages input = {kSystem, kUser, kAssistant, kUser, kAssistant, kTool};
  const Messages copy = input;
  const Messages out = cache_messages(input);
  // The argument was copied into the call, so marking must leave the caller's list alone.
  EXPECT_EQ(input, copy);
  ASSERT_EQ(out.size(), input.size());
  EXPECT_EQ(out[1], input[1]);
  EXPECT_EQ(out[2], input[2]);
  EXPECT_EQ(out[4], input[4]);
  // Index 0 is the leading system message; it differs by its marker and by its lost name.
  EXPECT_NE(out[0], input[0]);
  EXPECT_NE(out[3], input[3]);
  EXPECT_NE(out[5], input[5]);
}

TEST(CacheMessages, MarkedForms) {
  const Messages out = cache_messages({kSystem, kUser, kAssistant, kTool});
  // The whole text is compared, so the absence of a name key is checked together with the marker.
  EXPECT_EQ(out[0].to_json().dump(),
            R"({"role":"system","content":[{"type":"text","text":"Be brief.",)"
            R"("cache_control":{"type":"ephemeral"}}]})");
  EXPECT_EQ(out[1].to_json().dump(), R"({"role":"user","content":[{"type":"text","text":"hello",)"
                                     R"("cache_control":{"type":"ephemeral"}}]})");
  EXPECT_EQ(out[2], kAssistant);
  // The call id must survive the rebuilding of the message, since it ties the result to the
  // assistant's tool call.
  EXPECT_EQ(out[3].to_json().dump(),
            R"({"role":"tool","content":[{"type":"text","text":"contents",)"
            R"("cache_control":{"type":"ephemeral"}}],"tool_call_id":"call_1"})");
}

TEST(CacheMessages, OnlyTheLastPartIsMarked) {
  const ChatCompletionMessageParam two_parts =
      openai::user_message(std::vector<openai::ChatCompletionContentPartParam>{
          openai::text_content_part("first"), openai::text_content_part("second")});
  // The braces make a list of one message; its two parts stay separate, and the first is written
  // without a cache_control key.
  const Messages out = cache_messages({two_parts});
  EXPECT_EQ(out[0].to_json().dump(),
            R"({"role":"user","content":[{"type":"text","text":"first"},)"
            R"({"type":"text","text":"second","cache_control":{"type":"ephemeral"}}]})");
}

// Without parts there is nothing to hold a marker, and the messages are written without a content
// key. The names "s" and "u" are gone all the same, because they are cleared whether or not a
// marker was set.
TEST(CacheMessages, MessagesWithoutPartsGetNoMarker) {
  const ChatCompletionMessageParam empty_system{ChatCompletionMessageParam::System{{}, "s"}};
  const ChatCompletionMessageParam empty_user{ChatCompletionMessageParam::User{{}, "u"}};
  const Messages out = cache_messages({empty_system, empty_user});
  EXPECT_EQ(out[0].to_json().dump(), R"({"role":"system"})");
  EXPECT_EQ(out[1].to_json().dump(), R"({"role":"user"})");
}

// Services that take markers refuse a marked empty text, so a message that ends with one stays
// as it was.
TEST(CacheMessages, AnEmptyLastTextGetsNoMarker) {
  const ChatCompletionMessageParam empty_user = openai::user_message("");
  const ChatCompletionMessageParam empty_tool = openai::tool_message("", "call_1");
  const ChatCompletionMessageParam ends_empty =
      openai::system_message(std::vector<openai::ChatCompletionContentPartParam>{
          openai::text_content_part("Be brief."), openai::text_content_part("")});
  // The assistant message ends the search for neither slot: the empty tool and user messages are
  // both visited, and each counts as one of the two although it gets no marker.
  const Messages out = cache_messages({ends_empty, empty_user, kAssistant, empty_tool});
  EXPECT_EQ(out[0].to_json().dump(), R"({"role":"system","content":[{"type":"text","text":)"
                                     R"("Be brief."},{"type":"text","text":""}]})");
  // An unmarked user message with a single text is written with a plain string as its content,
  // where the marked ones above are written with an array of parts.
  EXPECT_EQ(out[1].to_json().dump(), R"({"role":"user","content":""})");
  // A tool message keeps the array form even without a marker.
  EXPECT_EQ(out[3].to_json().dump(),
            R"({"role":"tool","content":[{"type":"text","text":""}],"tool_call_id":"call_1"})");
  EXPECT_EQ(cache_content_parts({openai::text_content_part("")}),
            (openai::ContentParts{openai::text_content_part("")}));
}

// The marker on "a" was there before the call. Only "c" is replaced, so the result has markers on
// the first and last parts and none on "b".
TEST(CacheContentParts, EarlierMarkersStay) {
  const openai::ContentParts parts = {
      openai::text_content_part("a", openai::CacheControl::Ephemeral),
      openai::text_content_part("b"), openai::text_content_part("c")};
  const openai::ContentParts out = cache_content_parts(parts);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], parts[0]);
  EXPECT_EQ(out[1], parts[1]);
  EXPECT_EQ(out[2], openai::text_content_part("c", openai::CacheControl::Ephemeral));
  EXPECT_TRUE(cache_content_parts({}).empty());
}

TEST(CacheMessage, OtherCasesStayAsTheyAre) {
  EXPECT_EQ(cache_message(kAssistant), kAssistant);
  // A system message is returned untouched here, name included; marking those belongs to
  // cache_messages, which knows whether one stands in the leading run.
  EXPECT_EQ(cache_message(kSystem), kSystem);
  const ChatCompletionMessageParam tool = cache_message(kTool);
  EXPECT_EQ(std::get<ChatCompletionMessageParam::Tool>(tool.value).tool_call_id, "call_1");
}

}  // namespace
}  // namespace tavik::internal::cache
