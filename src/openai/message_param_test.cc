/*
 * Checks reading, writing, streaming and construction of messages against exact JSON text. One
 * table pairs inputs with the text they are written back as, and another pairs malformed messages
 * with the path and wording of the error. Comparing serialised text instead of parsed values makes
 * key order part of what is tested. The remaining tests cover a non-empty starting path, the
 * constructor functions, and an assistant message that can be written but not read.
 */
#include "openai/message_param.h"

#include <gtest/gtest.h>

#include "core/json/parse.h"
#include "core/json/pretty_writer.h"
#include "core/json/write.h"
#include "testing/json/decode_outcome.h"

namespace tavik::openai {
namespace {

using core::json::parse;
using core::json::write;

// Decodes with the default empty path, so the error paths expected below start at the message
// itself.
ChatCompletionMessageParam read(std::string_view text) {
  return ChatCompletionMessageParam::from_json(parse(text));
}

// Every role read and written back, with the written key order.
TEST(ChatCompletionMessageParam, RoundTrips) {
  struct Case {
    int line;
    std::string_view text;
    // Differs from `text` wherever writing normalises the message, so it is spelled out for each
    // row.
    std::string_view written;
  };
  // Several rows pin what is lost or filled in on the way. Unknown keys and a cache marker's "ttl"
  // disappear, and a null name is dropped. A single plain part in an array comes back as a bare
  // string, except in a tool message, where a bare string comes back as an array. A tool call of
  // type "other" is written as "function", and call c2, which has no arguments, gets an empty
  // string.
  const Case cases[] = {
      {__LINE__, R"({"role":"user","content":"hi"})", R"({"role":"user","content":"hi"})"},
      {__LINE__, R"({"content":[{"type":"text","text":"hi"}],"role":"user"})",
       R"({"role":"user","content":"hi"})"},
      {__LINE__, R"({"role":"user","content":""})", R"({"role":"user","content":""})"},
      {__LINE__, R"({"role":"user","content":[]})", R"({"role":"user"})"},
      {__LINE__, R"({"name":"ann","role":"user","content":"hi","extra":1})",
       R"({"role":"user","content":"hi","name":"ann"})"},
      {__LINE__, R"({"role":"user","name":null,"content":"hi"})",
       R"({"role":"user","content":"hi"})"},
      {__LINE__,
       R"({"role":"user","content":[{"type":"text","text":"a","cache_control":{"type":"ephemeral","ttl":"5m"}}]})",
       R"({"role":"user","content":[{"type":"text","text":"a","cache_control":{"type":"ephemeral"}}]})"},
      {__LINE__,
       R"({"role":"user","content":[{"type":"text","text":"a"},{"text":"b","type":"text"}]})",
       R"({"role":"user","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]})"},
      {__LINE__, R"({"role":"system","content":"be brief","name":"s"})",
       R"({"role":"system","content":"be brief","name":"s"})"},
      {__LINE__, R"({"role":"assistant","content":"","tool_calls":[]})",
       R"({"role":"assistant","tool_calls":[],"content":""})"},
      {__LINE__,
       R"({"role":"assistant","content":[],"name":"bot","tool_calls":[{"type":"other","id":"c1","function":{"name":"ls","arguments":"{}"}},{"id":"c2","function":{"name":"pwd"}}],"function_call":{"name":"f","arguments":"[]"}})",
       R"({"role":"assistant","tool_calls":[{"id":"c1","function":{"name":"ls","arguments":"{}"},"type":"function"},{"id":"c2","function":{"name":"pwd","arguments":""},"type":"function"}],"name":"bot","function_call":{"arguments":"[]","name":"f"}})"},
      {__LINE__, R"({"role":"assistant","content":"x","tool_calls":[],"function_call":null})",
       R"({"role":"assistant","tool_calls":[],"content":"x"})"},
      {__LINE__, R"({"role":"tool","content":"out","tool_call_id":"c1","name":7})",
       R"({"role":"tool","content":[{"type":"text","text":"out"}],"tool_call_id":"c1"})"},
      {__LINE__, R"({"role":"tool","content":[],"tool_call_id":"c1"})",
       R"({"role":"tool","content":[],"tool_call_id":"c1"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ChatCompletionMessageParam m = read(c.text);
    // Fixes the key order as well as the values: an assistant's tool_calls come before its content
    // wherever they stood in the input.
    EXPECT_EQ(write(m.to_json()), c.written);
    // What is written reads back to the same text, except that a message without parts has
    // no "content" key to read.
    if (!m.content().empty()) EXPECT_EQ(write(read(c.written).to_json()), c.written);
    // Streamed, the same form comes out as the indented text of the JSON value.
    std::string streamed;
    core::json::PrettyWriter writer(streamed);
    m.write_json(writer);
    // The expected text comes from to_json, already checked above against a literal, so this
    // comparison catches the two writers drifting apart in keys, order or omissions.
    EXPECT_EQ(streamed, core::json::write_pretty(m.to_json()));
  }
}

TEST(ChatCompletionMessageParam, ReadingErrors) {
  struct Case {
    int line;
    std::string_view text;
    // The path, a space, then the message. An error at the message itself has an empty path, so
    // its text starts with the space.
    std::string_view want;
  };
  // The rows also fix which check speaks first and how null is treated. A null "content" is a
  // wrong kind, a null "tool_call_id" is missing, and a null "tool_calls" gets as far as the array
  // decoder and fails at its own path. Roles are compared exactly, so "User" is unknown, and so is
  // "developer", although the role of a stream delta accepts it.
  const Case cases[] = {
      {__LINE__, R"([])", " Expected an object"},
      {__LINE__, R"({"content":"x"})", " Missing 'role' field"},
      {__LINE__, R"({"role":1,"content":"x"})", " Missing 'role' field"},
      {__LINE__, R"({"role":"developer","content":"x"})", " Unknown role: developer"},
      {__LINE__, R"({"role":"User","content":"x"})", " Unknown role: User"},
      {__LINE__, R"({"role":"user"})", " Missing 'content' field"},
      {__LINE__, R"({"role":"assistant","tool_calls":[]})", " Missing 'content' field"},
      {__LINE__, R"({"role":"user","content":null})",
       " Expected 'content' to be a string or array"},
      {__LINE__, R"({"role":"user","content":3})", " Expected 'content' to be a string or array"},
      {__LINE__, R"({"role":"tool","content":true,"tool_call_id":"c"})",
       " Expected 'content' to be a string or array"},
      {__LINE__, R"({"role":"user","content":"x","name":5})", " Expected 'name' to be a string"},
      {__LINE__, R"({"role":"user","content":["a"]})", "/content/0 Expected an object"},
      {__LINE__, R"({"role":"user","content":[{"type":"text","text":"a"},{"text":"b"}]})",
       "/content/1 Missing 'type' field"},
      {__LINE__, R"({"role":"user","content":[{"type":"image_url","text":"a"}]})",
       "/content/0 Unknown content part type: image_url"},
      {__LINE__, R"({"role":"user","content":[{"type":"text"}]})",
       "/content/0 Missing 'text' field"},
      {__LINE__, R"({"role":"user","content":[{"type":"text","text":"a","cache_control":"x"}]})",
       "/content/0/cache_control Expected an object"},
      {__LINE__, R"({"role":"user","content":[{"type":"text","text":"a","cache_control":{}}]})",
       "/content/0/cache_control Missing 'type' field"},
      {__LINE__,
       R"({"role":"user","content":[{"type":"text","text":"a","cache_control":{"type":"persistent"}}]})",
       "/content/0/cache_control Unknown cache control type: persistent"},
      {__LINE__, R"({"role":"assistant","content":"x"})", " Missing 'tool_calls' field"},
      {__LINE__, R"({"role":"assistant","content":"x","tool_calls":null})",
       "/tool_calls Array::from_json: expected array"},
      {__LINE__, R"({"role":"assistant","content":"x","tool_calls":[{"function":{}}]})",
       "/tool_calls/0 Missing 'id' field"},
      {__LINE__, R"({"role":"assistant","content":"x","tool_calls":[{"id":"c"}]})",
       "/tool_calls/0 Missing 'function' field"},
      {__LINE__, R"({"role":"assistant","content":"x","tool_calls":[{"id":"c","function":1}]})",
       "/tool_calls/0/function Expected an object"},
      // The arguments are examined before the name.
      {__LINE__,
       R"({"role":"assistant","content":"x","tool_calls":[{"id":"c","function":{"arguments":1}}]})",
       "/tool_calls/0/function Expected 'arguments' to be a string"},
      {__LINE__,
       R"({"role":"assistant","content":"x","tool_calls":[{"id":"c","function":{"arguments":"{}"}}]})",
       "/tool_calls/0/function Missing 'name' field"},
      {__LINE__,
       R"({"role":"assistant","content":"x","tool_calls":[],"function_call":{"name":"f"}})",
       "/function_call Missing 'arguments' field"},
      {__LINE__,
       R"({"role":"assistant","content":"x","tool_calls":[],"function_call":{"arguments":""}})",
       "/function_call Missing 'name' field"},
      {__LINE__, R"({"role":"tool","content":"x"})", " Missing 'tool_call_id' field"},
      {__LINE__, R"({"role":"tool","content":"x","tool_call_id":null})",
       " Missing 'tool_call_id' field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The decoded message is discarded; only the raised error, turned into text, matters here.
    EXPECT_EQ(tavik_testing::decode_outcome([&] { read(c.text); }), c.want);
  }
}

TEST(ChatCompletionMessageParam, PathsExtendTheGivenPath) {
  // Stands for a caller that decodes a message nested under a key of a larger document.
  const core::json::JsonPath base = core::json::JsonPath().key("message");
  // Element 0 is valid, so decoding reaches the number at index 1. The result joins the base
  // "message", the field "content" and that index.
  EXPECT_EQ(tavik_testing::decode_outcome([&] {
              ChatCompletionMessageParam::from_json(
                  parse(R"({"role":"user","content":[{"type":"text","text":"a"},1]})"), base);
            }),
            "/message/content/1 Expected an object");
}

TEST(ChatCompletionMessageParam, Constructors) {
  // The literal becomes one unmarked part through the string_view overload, and the content rule
  // then writes that part as a plain string.
  EXPECT_EQ(write(user_message("hi").to_json()), R"({"role":"user","content":"hi"})");
  // Empty text still makes one part, so "content" is written as "" and not left out.
  EXPECT_EQ(write(user_message(std::string(), "ann").to_json()),
            R"({"role":"user","content":"","name":"ann"})");
  // A single part that carries a marker stays an array, since a bare string has no place for
  // cache_control.
  EXPECT_EQ(
      write(system_message(text_content_part("s", CacheControl::Ephemeral)).to_json()),
      R"({"role":"system","content":[{"type":"text","text":"s","cache_control":{"type":"ephemeral"}}]})");
  // Each string of the vector becomes its own part; the texts are not joined.
  const std::vector<std::string> texts = {"a", "b"};
  EXPECT_EQ(write(user_message(texts).to_json()),
            R"({"role":"user","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]})");
  // The vector overload calls itself for the inner vectors and flattens them in order: 1 + 0 + 2
  // parts make 3, and the empty one leaves no trace.
  const std::vector<std::vector<std::string>> nested = {{"a"}, {}, {"b", "c"}};
  EXPECT_EQ(user_message(nested).content().size(), 3u);
  // With no argument to deduce a content type from, this picks the overload taking optional
  // content. No parts means no "content" key, yet the empty "tool_calls" is still written.
  EXPECT_EQ(write(assistant_message().to_json()), R"({"role":"assistant","tool_calls":[]})");
  // std::nullopt does not satisfy the content concept, so this also picks the optional overload.
  // The arguments are a string holding JSON, which is why their quotes come out escaped.
  EXPECT_EQ(
      write(
          assistant_message(std::nullopt, std::nullopt, {tool_call("c1", "ls", R"({"path":"."})")})
              .to_json()),
      R"({"role":"assistant","tool_calls":[{"id":"c1","function":{"name":"ls","arguments":"{\"path\":\".\"}"},"type":"function"}]})");
  // Plain text goes through the template overload, which wraps it in a part list and forwards to
  // the optional one.
  EXPECT_EQ(write(assistant_message("done", "bot").to_json()),
            R"({"role":"assistant","tool_calls":[],"content":"done","name":"bot"})");
  // The same single plain text that a user message writes as a string is written as an array here.
  EXPECT_EQ(write(tool_message("out", "c1").to_json()),
            R"({"role":"tool","content":[{"type":"text","text":"out"}],"tool_call_id":"c1"})");
}

// Written without content, an assistant message does not read back: reading needs "content".
TEST(ChatCompletionMessageParam, EmptyAssistantDoesNotReadBack) {
  // The role is accepted, then the lookup of "content" fails before "tool_calls" is examined, so
  // the error names the content.
  EXPECT_EQ(tavik_testing::decode_outcome(
                [] { ChatCompletionMessageParam::from_json(assistant_message().to_json()); }),
            " Missing 'content' field");
}

}  // namespace
}  // namespace tavik::openai
