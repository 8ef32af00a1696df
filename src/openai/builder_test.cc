/*
 * Tests the assembly of streamed chunks into a completion, and the forms of the error raised for a
 * bad stream. Chunks are given as JSON text, decoded, fed to a builder in order, and the result is
 * compared as compact JSON. Further tests cover streams that must be refused, the highest slot
 * index allowed, and the error's printed, JSON and qualified-name forms.
 */
#include "openai/builder.h"

#include <gtest/gtest.h>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "openai/stream_error.h"

namespace tavik::openai {
namespace {

using core::json::parse;
using core::json::write;

// Going through from_json means these tests depend on chunk decoding as well, so a failure here
// may come from there and not from the builder.
ChatCompletionChunk chunk(std::string_view text) {
  return ChatCompletionChunk::from_json(parse(text));
}

// The compact JSON of the completion assembled from chunks given as JSON texts.
std::string assemble(std::initializer_list<std::string_view> chunks) {
  // A fresh builder for each call, as a builder gathers one reply and has no way to be reset.
  ChatCompletionBuilder b;
  for (std::string_view c : chunks) b.add_chunk(chunk(c));
  return write(b.to_chat_completion().to_json());
}

TEST(ChatCompletionBuilder, Assembles) {
  struct Case {
    int line;
    // The list refers to an array that it does not own. That array lives as long as `cases`
    // because the rows are brace-initialised in place; a Case copied out of the table must not
    // outlive it.
    std::initializer_list<std::string_view> chunks;
    std::string_view completion;
  };
  // In the first row the pieces "A" and "B" join into "AB", while id, created and model stay those
  // of the first chunk although the second names others. Usage comes from the second chunk, the
  // first to carry any. The expected texts also show that absent fields are left out of the JSON,
  // whereas an empty tool_calls list is written.
  const Case cases[] = {
      {__LINE__,
       {R"({"id":"a","created":1,"model":"m1","choices":[{"index":0,"delta":{"role":"assistant","content":"A"}}]})",
        R"({"id":"b","created":2,"model":"m2","choices":[{"index":0,"delta":{"content":"B"},"finish_reason":"stop"}],)"
        R"("usage":{"completion_tokens":1,"prompt_tokens":2,"total_tokens":3}})"},
       R"({"id":"a","choices":[{"index":0,"message":{"content":"AB","role":"assistant","tool_calls":[]},"finish_reason":"stop"}],)"
       R"("created":1,"model":"m1","usage":{"completion_tokens":1,"prompt_tokens":2,"total_tokens":3}})"},
      // The first usage, fingerprint and tier win; the last present finish reason wins.
      {__LINE__,
       {R"({"id":"a","created":1,"model":"m","choices":[{"index":0,"delta":{},"finish_reason":"length"}]})",
        R"({"id":"a","created":1,"model":"m","choices":[{"index":0,"delta":{}}],"system_fingerprint":"f1","service_tier":"auto",)"
        R"("usage":{"completion_tokens":1,"prompt_tokens":1,"total_tokens":1}})",
        R"({"id":"a","created":1,"model":"m","choices":[{"index":0,"delta":{},"finish_reason":"stop"}],"system_fingerprint":"f2",)"
        R"("service_tier":"flex","usage":{"completion_tokens":9,"prompt_tokens":9,"total_tokens":9}})"},
       R"({"id":"a","choices":[{"index":0,"message":{"role":"assistant","tool_calls":[]},"finish_reason":"stop"}],)"
       R"("created":1,"model":"m","usage":{"completion_tokens":1,"prompt_tokens":1,"total_tokens":1},)"
       R"("system_fingerprint":"f1","service_tier":"auto"})"},
      // Only slot 2 is named: one choice, index 2.
      {__LINE__,
       {R"({"id":"a","created":1,"model":"m","choices":[{"index":2,"delta":{"content":""}}]})"},
       R"({"id":"a","choices":[{"index":2,"message":{"content":"","role":"assistant","tool_calls":[]}}],"created":1,"model":"m"})"},
      // Choices come out in index order, refusals accumulate, null content adds nothing.
      {__LINE__,
       {R"({"id":"a","created":1,"model":"m","choices":[{"index":1,"delta":{"refusal":"no"}},{"index":0,"delta":{"content":null}}]})",
        R"({"id":"a","created":1,"model":"m","choices":[{"index":1,"delta":{"refusal":"pe"}}]})"},
       R"({"id":"a","choices":[{"index":0,"message":{"role":"assistant","tool_calls":[]}},)"
       R"({"index":1,"message":{"refusal":"nope","role":"assistant","tool_calls":[]}}],"created":1,"model":"m"})"},
      // Tool calls: pieces join, later ids and names are ignored, slots come out in order, a
      // call without argument pieces has empty arguments.
      {__LINE__,
       {R"({"id":"a","created":1,"model":"m","choices":[{"index":0,"delta":{"tool_calls":[)"
        R"({"index":1,"id":"c1","function":{"name":"ls"}},{"index":0,"id":"c0","function":{"name":"cat","arguments":"{\"p\""}}]}}]})",
        R"({"id":"a","created":1,"model":"m","choices":[{"index":0,"delta":{"tool_calls":[)"
        R"({"index":0,"id":"other","function":{"name":"rm","arguments":":1}"}}]}}]})",
        R"({"id":"a","created":1,"model":"m","choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]})"},
       R"({"id":"a","choices":[{"index":0,"message":{"role":"assistant","tool_calls":[)"
       R"({"id":"c0","function":{"name":"cat","arguments":"{\"p\":1}"},"type":"function"},)"
       R"({"id":"c1","function":{"name":"ls","arguments":""},"type":"function"}]},"finish_reason":"tool_calls"}],"created":1,"model":"m"})"},
      // The chunk's error does not reach the completion.
      {__LINE__,
       {R"({"id":"a","created":1,"model":"m","choices":[],"error":{"code":1,"message":"x","metadata":null}})"},
       R"({"id":"a","choices":[],"created":1,"model":"m"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A comparison of whole texts, so the order of the keys in the completion's JSON matters too.
    EXPECT_EQ(assemble(c.chunks), c.completion);
  }
}

TEST(ChatCompletionBuilder, IllFormedStreams) {
  // One above the limit. The expected messages below spell out 1024 and 1023, so a change of
  // kMaxSlotIndex means editing them as well.
  const std::string big = std::to_string(kMaxSlotIndex + 1);
  struct Case {
    int line;
    // Owning strings, unlike the views in the test above, because some rows are joined at run time
    // and a view of such a temporary would dangle.
    std::vector<std::string> chunks;
    std::string_view error;
  };
  // The first row has no chunks, so its error comes from the final assembly; the others fail while
  // a chunk is being added. The index 1e12 is clamped to 2147483647 by chunk decoding, not
  // rejected there, and it is the builder's limit that refuses it. In the last row slot 3 is
  // opened with an id but no name, which is refused even though arguments are present.
  const Case cases[] = {
      {__LINE__, {}, "stream ended before its first chunk"},
      {__LINE__,
       {R"({"id":"a","created":1,"model":"m","choices":[{"index":-1,"delta":{}}]})"},
       "negative choice index -1"},
      {__LINE__,
       {R"({"id":"a","created":1,"model":"m","choices":[{"index":)" + big + R"(,"delta":{}}]})"},
       "choice index 1024 above the limit 1023"},
      {__LINE__,
       {R"({"id":"a","created":1,"model":"m","choices":[{"index":1e12,"delta":{}}]})"},
       "choice index 2147483647 above the limit 1023"},
      {__LINE__,
       {R"({"id":"a","created":1,"model":"m","choices":[{"index":0,"delta":{"tool_calls":[{"index":-2,"id":"c","function":{"name":"f"}}]}}]})"},
       "negative tool call index -2"},
      {__LINE__,
       {R"({"id":"a","created":1,"model":"m","choices":[{"index":0,"delta":{"tool_calls":[{"index":)" +
        big + R"(,"id":"c","function":{"name":"f"}}]}}]})"},
       "tool call index 1024 above the limit 1023"},
      {__LINE__,
       {R"({"id":"a","created":1,"model":"m","choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"name":"f"}}]}}]})"},
       "tool call 0 opened without an id"},
      {__LINE__,
       {R"({"id":"a","created":1,"model":"m","choices":[{"index":0,"delta":{"tool_calls":[{"index":3,"id":"c","function":{"arguments":"{}"}}]}}]})"},
       "tool call 3 opened without a function name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Covers both adding and assembling, since either may raise; the row checks the message and
    // not the step it came from.
    try {
      ChatCompletionBuilder b;
      for (const auto& text : c.chunks) b.add_chunk(chunk(text));
      b.to_chat_completion();
      // Records the failure and carries on, so the remaining rows still run; FAIL would leave the
      // test at the first bad row.
      ADD_FAILURE() << "assembled";
    } catch (const StreamError& e) {
      EXPECT_EQ(e.message(), c.error);
    }
  }
}

// The counterpart to the refusals above: index 1023 is accepted for a choice and for a tool call
// inside it.
TEST(ChatCompletionBuilder, LastSlotIsAccepted) {
  const std::string last = std::to_string(kMaxSlotIndex);
  ChatCompletionBuilder b;
  b.add_chunk(chunk(R"({"id":"a","created":1,"model":"m","choices":[{"index":)" + last +
                    R"(,"delta":{"tool_calls":[{"index":)" + last +
                    R"(,"id":"c","function":{"name":"f"}}]}}]})"));
  const ChatCompletion c = b.to_chat_completion();
  // Slots 0 to 1022 exist but are empty, so they are dropped and one choice remains. ASSERT stops
  // the test here if that fails, because the next lines read choices[0].
  ASSERT_EQ(c.choices.size(), 1u);
  EXPECT_EQ(c.choices[0].index, kMaxSlotIndex);
  EXPECT_EQ(c.choices[0].message.tool_calls.size(), 1u);
}

// The message has to appear unchanged in both forms: quoted inside StreamError(...) when printed,
// and as the second element of an array after the error's name in JSON.
TEST(StreamError, Forms) {
  const StreamError e("tool call 0 opened without an id");
  EXPECT_EQ(e.to_string(), R"(StreamError("tool call 0 opened without an id"))");
  EXPECT_EQ(write(e.to_json()), R"(["StreamError","tool call 0 opened without an id"])");
  // The qualified name is a slash-separated package path with the type name given twice, not the
  // C++ name of the class.
  EXPECT_EQ(e.qualified_name(), "tarrowlang/tavik/openai.StreamError.StreamError");
}

}  // namespace
}  // namespace tavik::openai
