/*
 * Pins the exact record of each event case and the set of kinds that are streamed. Both tests run
 * over a table of cases and trace the source line of the row, so a failure names its row. Fields
 * are compared as dumped text, which makes key order part of the contract along with the values.
 */
#include "agent/event.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tool/tool_failure.h"

namespace tavik::agent {
namespace {

using core::json::Json;

openai::ChatCompletionMessageToolCall call_with(std::optional<std::string> arguments) {
  // The arguments are set afterwards because they are optional, and a case may need them absent.
  openai::ChatCompletionMessageToolCall call = openai::tool_call("call_1", "read_file", "");
  call.function.arguments = std::move(arguments);
  return call;
}

// The opening shared by the expected tool call records. It stops just before the value of
// "arguments", so each case goes on with that value and the closing braces.
const char kCall[] = R"("tool_call":{"id":"call_1","function":{"name":"read_file","arguments":)";

TEST(Event, RecordFields) {
  openai::CompletionUsage usage;
  usage.completion_tokens = 3;
  usage.prompt_tokens = 5;
  usage.total_tokens = 8;
  openai::ChatCompletionMessage reply;
  reply.content = "Hi";

  struct Case {
    int line;
    Event event;
    std::string name;
    // Absent when the event must write no record, which differs from "{}", a record without fields
    // of its own.
    std::optional<std::string> fields;
  };
  // The PreToolCall rows cover absent, valid and malformed arguments. Error positions count from
  // 1: in [1, 01] the bad number 01 starts at column 5, after the bracket, the 1, the comma and
  // the space. ContextPruned appears twice, since 900 to 400 gives a record and 900 to 900 gives
  // none. In the failed PostToolCall the same message shows up twice, inside the error's JSON form
  // and as the text for the model.
  const Case cases[] = {
      {__LINE__, PreConversation{}, "PreConversation", "{}"},
      {__LINE__, PostConversation{}, "PostConversation", "{}"},
      {__LINE__, MessageAdded{openai::user_message("hello")}, "MessageAdded",
       R"({"message":{"role":"user","content":"hello"}})"},
      {__LINE__,
       ToolAdded{std::make_shared<const tool::ToolDesc>(tool::ToolDesc{
           "Reads a file.", "read_file",
           Json{{"type", "object"}, {"required", {"path"}}, {"properties", Json::object()}}})},
       "ToolAdded",
       R"({"tool":{"name":"read_file","description":"Reads a file.","schema":)"
       R"({"type":"object","required":["path"],"properties":{}}}})"},
      {__LINE__, PreToolCall{call_with(std::nullopt)}, "PreToolCall",
       std::string("{") + kCall + R"(""},"type":"function"},"name":"read_file"})"},
      {__LINE__, PreToolCall{call_with("{}")}, "PreToolCall",
       std::string("{") + kCall + R"("{}"},"type":"function"},"name":"read_file","args":{}})"},
      {__LINE__, PreToolCall{call_with(R"({"path": "a.txt"})")}, "PreToolCall",
       std::string("{") + kCall +
           R"("{\"path\": \"a.txt\"}"},"type":"function"},"name":"read_file",)"
           R"("args":{"path":"a.txt"}})"},
      {__LINE__, PreToolCall{call_with("{bad")}, "PreToolCall",
       std::string("{") + kCall +
           R"("{bad"},"type":"function"},"name":"read_file","args":["{bad"],)"
           R"("error":["InvalidChar",{"line":1,"column":2},"b"]})"},
      {__LINE__, PreToolCall{call_with("")}, "PreToolCall",
       std::string("{") + kCall +
           R"(""},"type":"function"},"name":"read_file","args":[""],"error":"InvalidEof"})"},
      {__LINE__, PreToolCall{call_with("[1, 01]")}, "PreToolCall",
       std::string("{") + kCall +
           R"("[1, 01]"},"type":"function"},"name":"read_file","args":["[1, 01]"],)"
           R"("error":["InvalidNumber",{"line":1,"column":5},"01"]})"},
      {__LINE__, PostToolCall{call_with("{}"), Json{{"lines", 2}}, "two lines"}, "PostToolCall",
       std::string("{") + kCall +
           R"("{}"},"type":"function"},"name":"read_file","result":{"lines":2},)"
           R"("text":"two lines"})"},
      {__LINE__,
       PostToolCall{call_with("{}"), std::make_shared<const tool::ToolFailure>("missing path"),
                    "missing path"},
       "PostToolCall",
       std::string("{") + kCall +
           R"("{}"},"type":"function"},"name":"read_file",)"
           R"("error":["ToolFailure","missing path"],"text":"missing path"})"},
      {__LINE__, TokenCounted{1234}, "TokenCounted", R"({"token_count":1234})"},
      {__LINE__, ContextPruned{900, 400}, "ContextPruned",
       R"({"origin_token_count":900,"pruned_token_count":400})"},
      {__LINE__, ContextPruned{900, 900}, "ContextPruned", std::nullopt},
      {__LINE__, RequestCompleted{std::nullopt, reply}, "RequestCompleted",
       R"({"usage":null,"message":{"content":"Hi","role":"assistant","tool_calls":[]}})"},
      {__LINE__, RequestCompleted{usage, reply}, "RequestCompleted",
       R"({"usage":[{"completion_tokens":3,"prompt_tokens":5,"total_tokens":8}],)"
       R"("message":{"content":"Hi","role":"assistant","tool_calls":[]}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(event_name(c.event), c.name);
    const std::optional<Json> fields = event_fields(c.event);
    // Stops the test on a mismatch, so the line below can read the expected text whenever the
    // event gave fields.
    ASSERT_EQ(fields.has_value(), c.fields.has_value());
    if (fields) EXPECT_EQ(fields->dump(), *c.fields);
  }
}

TEST(Event, OnlyTheConversationsKindsAreStreamed) {
  struct Case {
    int line;
    std::string name;
    // Absent: no event has that name.
    std::optional<bool> streamed;
  };
  // All nine event names, then three that must not be found. The lowercase requestcompleted shows
  // that the match is case-sensitive.
  const Case cases[] = {
      {__LINE__, "PreConversation", false},    {__LINE__, "PostConversation", false},
      {__LINE__, "MessageAdded", true},        {__LINE__, "ToolAdded", false},
      {__LINE__, "PreToolCall", false},        {__LINE__, "PostToolCall", true},
      {__LINE__, "TokenCounted", false},       {__LINE__, "ContextPruned", false},
      {__LINE__, "RequestCompleted", true},    {__LINE__, "requestcompleted", std::nullopt},
      {__LINE__, "TavikFailed", std::nullopt}, {__LINE__, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const RecordKind* kind = find_event_kind(c.name);
    // Has to stop the test: past this line a found kind is known to have an expected flag, which
    // is read below.
    ASSERT_EQ(kind != nullptr, c.streamed.has_value());
    if (kind == nullptr) continue;
    EXPECT_EQ(kind->name, c.name);
    EXPECT_EQ(kind->streamed, *c.streamed);
  }
  // Compares addresses, not contents: looking up by event and by name must lead to one and the
  // same table row.
  EXPECT_EQ(&event_kind(RequestCompleted{}), find_event_kind("RequestCompleted"));
}

}  // namespace
}  // namespace tavik::agent
