/*
 * Compares the JSON text of whole requests with literal strings, so key order and the absence of
 * unset keys are checked along with the values. The first test goes through the request's optional
 * settings; the second sets the form in which an assistant message is sent beside the form it
 * writes for itself. Both are tables whose rows carry their source line, which SCOPED_TRACE prints
 * when a row fails.
 */
#include "openai/request.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/json/parse.h"
#include "core/json/write.h"

namespace tavik::openai {
namespace {

using core::json::write;

TEST(ChatCompletionParam, Forms) {
  const std::vector<ChatCompletionMessageParam> one = {user_message("hi")};
  const auto schema = core::json::parse(R"({"type":"object","properties":{}})");
  // One tool leaves `strict` unset and the other sets it, so a single request shows the key both
  // missing and present. The empty description of "rm" is still written.
  const std::vector<ChatCompletionToolParam> two = {tool("ls", "List files.", schema),
                                                    tool("rm", "", schema, true)};
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    int line;
    ChatCompletionParam request;
    std::string_view written;
  };
  // The arguments are positional, and `{}` leaves an optional one unset. Unset and false differ in
  // the output: `usage(false)` gives {"include":false} and a `stream` of false is written, while
  // unset ones leave no key. Stream options that are set but empty give {}. The schema format
  // writes "schema" before "description", although the struct declares them the other way round. A
  // temperature of 1.0 comes out as 1.
  const Case cases[] = {
      {__LINE__, chat_completion("m", one),
       R"({"model":"m","messages":[{"role":"user","content":"hi"}]})"},
      {__LINE__, chat_completion("m", {}), R"({"model":"m","messages":[]})"},
      {__LINE__, chat_completion("m", one, two, usage(true)),
       R"({"model":"m","messages":[{"role":"user","content":"hi"}],"tools":[)"
       R"({"type":"function","function":{"name":"ls","description":"List files.","parameters":{"type":"object","properties":{}}}},)"
       R"({"type":"function","function":{"name":"rm","description":"","parameters":{"type":"object","properties":{}},"strict":true}}],)"
       R"("usage":{"include":true}})"},
      {__LINE__,
       chat_completion("m", {}, {}, usage(false), "u1", 1024, 0.5,
                       ResponseFormat{ResponseFormat::Text{}}, false,
                       ChatCompletionStreamOptionsParam{}),
       R"({"model":"m","messages":[],"usage":{"include":false},"user":"u1","max_tokens":1024,)"
       R"("temperature":0.5,"response_format":{"type":"text"},"stream":false,"stream_options":{}})"},
      {__LINE__, chat_completion("m", {}, {}, usage(true), {}, {}, {}, {}, false),
       R"({"model":"m","messages":[],"usage":{"include":true},"stream":false})"},
      {__LINE__, chat_completion("m", {}, {}, {}, {}, {}, kNaN),
       R"({"model":"m","messages":[],"temperature":"NaN"})"},
      {__LINE__, chat_completion("m", {}, {}, {}, {}, {}, kInf),
       R"({"model":"m","messages":[],"temperature":"Infinity"})"},
      {__LINE__, chat_completion("m", {}, {}, {}, {}, {}, -kInf),
       R"({"model":"m","messages":[],"temperature":"-Infinity"})"},
      {__LINE__, chat_completion("m", {}, {}, {}, {}, {}, 1.0),
       R"({"model":"m","messages":[],"temperature":1})"},
      {__LINE__,
       chat_completion("m", {}, {}, {}, {}, {}, {}, ResponseFormat{ResponseFormat::JsonObject{}},
                       true, ChatCompletionStreamOptionsParam{std::nullopt, true}),
       R"({"model":"m","messages":[],"response_format":{"type":"json_object"},"stream":true,)"
       R"("stream_options":{"include_usage":true}})"},
      {__LINE__,
       chat_completion("m", {}, {}, {}, {}, {}, {},
                       ResponseFormat{ResponseFormat::JsonSchema{
                           {"r", "d", core::json::parse(R"({"type":"object"})"), false}}},
                       {}, ChatCompletionStreamOptionsParam{false, true}),
       R"({"model":"m","messages":[],"response_format":{"type":"json_schema","json_schema":)"
       R"({"name":"r","schema":{"type":"object"},"description":"d","strict":false}},)"
       R"("stream_options":{"include_obfuscation":false,"include_usage":true}})"},
      {__LINE__,
       chat_completion("m", {}, {}, {}, {}, {}, {},
                       ResponseFormat{ResponseFormat::JsonSchema{
                           {"r", std::nullopt, core::json::Json::object(), std::nullopt}}}),
       R"({"model":"m","messages":[],"response_format":{"type":"json_schema","json_schema":{"name":"r","schema":{}}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A parsed comparison could miss a change in key order; comparing the text does not.
    EXPECT_EQ(write(c.request.to_json()), c.written);
  }
}

// What strict services take: no empty call list, and "content" unless calls are given. The
// message's own form (the conversation file's and the records') stays as it is.
TEST(ChatCompletionParam, AssistantMessagesAreSentInTheFormsStrictServicesTake) {
  struct Case {
    int line;
    ChatCompletionMessageParam message;
    std::string_view sent;
    std::string_view own;
  };
  // One call is enough to switch a message from the rewritten form to its own.
  const std::vector<ChatCompletionMessageToolCall> calls = {tool_call("call_1", "ls", "{}")};
  const std::vector<ChatCompletionContentPartParam> two_parts = {text_content_part("a"),
                                                                 text_content_part("b")};
  // Without calls, "tool_calls" disappears and "content" moves up behind "role", ahead of "name".
  // Missing content and an empty text are both sent as "", though their own forms differ: only the
  // second has a "content" key. Content made of parts stays an array. In the rows with calls
  // `sent` equals `own`: "tool_calls" stays ahead of "content", and a message without text gets no
  // "content" added.
  const Case cases[] = {
      {__LINE__, assistant_message("Done."), R"({"role":"assistant","content":"Done."})",
       R"({"role":"assistant","tool_calls":[],"content":"Done."})"},
      {__LINE__, assistant_message(""), R"({"role":"assistant","content":""})",
       R"({"role":"assistant","tool_calls":[],"content":""})"},
      // A reply without text and without calls: a refusal, a filtered or cut-off answer.
      {__LINE__, assistant_message(), R"({"role":"assistant","content":""})",
       R"({"role":"assistant","tool_calls":[]})"},
      {__LINE__, assistant_message(std::nullopt, "helper"),
       R"({"role":"assistant","content":"","name":"helper"})",
       R"({"role":"assistant","tool_calls":[],"name":"helper"})"},
      {__LINE__, assistant_message(two_parts),
       R"({"role":"assistant","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]})",
       R"({"role":"assistant","tool_calls":[],"content":[{"type":"text","text":"a"},)"
       R"({"type":"text","text":"b"}]})"},
      {__LINE__, assistant_message(std::nullopt, std::nullopt, calls),
       R"({"role":"assistant","tool_calls":[{"id":"call_1","function":{"name":"ls",)"
       R"("arguments":"{}"},"type":"function"}]})",
       R"({"role":"assistant","tool_calls":[{"id":"call_1","function":{"name":"ls",)"
       R"("arguments":"{}"},"type":"function"}]})"},
      {__LINE__, assistant_message("Looking.", std::nullopt, calls),
       R"({"role":"assistant","tool_calls":[{"id":"call_1","function":{"name":"ls",)"
       R"("arguments":"{}"},"type":"function"}],"content":"Looking."})",
       R"({"role":"assistant","tool_calls":[{"id":"call_1","function":{"name":"ls",)"
       R"("arguments":"{}"},"type":"function"}],"content":"Looking."})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The message is the request's only one, so the expected body is the row's text between a
    // fixed start and end.
    EXPECT_EQ(write(chat_completion("m", {c.message}).to_json()),
              R"({"model":"m","messages":[)" + std::string(c.sent) + "]}");
    // Guards the other side: a change made for the services inside the message's own `to_json`
    // would pass the check above but fail here.
    EXPECT_EQ(write(c.message.to_json()), c.own);
  }
}

}  // namespace
}  // namespace tavik::openai
