#include "internal/token/counter.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/pcre2/pcre2_error.h"
#include "internal/tiktoken/pattern.h"
#include "testing/runtime/loop_check.h"

namespace tavik::internal::token {
namespace {

using core::json::Json;
using openai::ChatCompletionMessageParam;
using openai::ChatCompletionParam;

// A counter whose records are kept.
struct Counted {
  std::shared_ptr<std::vector<Json>> records = std::make_shared<std::vector<Json>>();
  Counter counter = Counter::new_(pino::logger(
      "agent", pino::Transport::callback([r = records](const Json& x) { r->push_back(x); })));

  std::int64_t count(const ChatCompletionParam& request) {
    std::int64_t n = -1;
    tavik_testing::run_loop(
        [&]() -> async::Async<void> { n = co_await counter.count_param(request); });
    return n;
  }
};

ChatCompletionParam request(std::vector<ChatCompletionMessageParam> messages,
                            std::vector<openai::ChatCompletionToolParam> tools = {}) {
  return openai::chat_completion("any-model", std::move(messages), std::move(tools));
}

ChatCompletionMessageParam call_message(std::optional<std::string> arguments) {
  openai::ChatCompletionMessageToolCall call = openai::tool_call("call_1", "read_file", "");
  call.function.arguments = std::move(arguments);
  return openai::assistant_message(std::nullopt, std::nullopt, {call});
}

TEST(Counter, RequestCounts) {
  const openai::ChatCompletionToolParam x = openai::tool("x", "", Json::object());
  struct Case {
    int line;
    ChatCompletionParam request;
    std::int64_t want;
  };
  const Case cases[] = {
      {__LINE__, request({}), 7},
      {__LINE__, request({}, {x}), 327 + 21},
      {__LINE__, request({}, {x, x}), 327 + 21 + 21},
      {__LINE__, request({openai::user_message("hello world")}), 9},
      {__LINE__, request({call_message(R"({"path": "a.txt"})")}), 7 + 12},
      {__LINE__, request({call_message(std::nullopt)}), 7 + 5},
      {__LINE__, request({openai::user_message("hello world"), call_message(std::nullopt)}, {x}),
       327 + 21 + 2 + 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Counted counted;
    EXPECT_EQ(counted.count(c.request), c.want);
    ASSERT_EQ(counted.records->size(), 1u);
    const Json& r = counted.records->front();
    EXPECT_EQ(r["level"], "Info");
    EXPECT_EQ(r["msg"], "TokenCounted");
    EXPECT_EQ(r["token_count"], c.want);
  }
}

TEST(Counter, PartsOfACount) {
  Counted counted;
  const Counter& c = counted.counter;
  EXPECT_EQ(c._count_string(""), 0);
  EXPECT_EQ(c._count_string("hello world"), 2);
  EXPECT_EQ(c._count_string("call_1"), 3);
  EXPECT_EQ(c._count_string("read_file"), 2);
  EXPECT_EQ(c._count_string(R"({"path": "a.txt"})"), 7);
  EXPECT_EQ(c.count_tool(openai::tool("x", "", Json::object())), 21);
  EXPECT_EQ(c.count_function({R"({"path": "a.txt"})", "read_file"}), 9);
  EXPECT_EQ(c.count_function({std::nullopt, "read_file"}), 2);
  EXPECT_EQ(c.count_message(call_message(R"({"path": "a.txt"})")), 12);
  EXPECT_EQ(c.count_content_parts({openai::text_content_part("hello world"),
                                   openai::text_content_part("hello world")}),
            4);
  EXPECT_TRUE(counted.records->empty());
}

TEST(Counter, ToolSchemaIsCountedAsIndentedJson) {
  Counted counted;
  const Counter& c = counted.counter;
  const Json schema = Json::parse(
      R"({"type": "object", "properties": {"path": {"type": "string", "pattern": "a/b"}},
          "required": ["path"], "items": [], "extra": {}})");
  const std::string text =
      "{\n"
      "  \"type\": \"object\",\n"
      "  \"properties\": {\n"
      "    \"path\": {\n"
      "      \"type\": \"string\",\n"
      "      \"pattern\": \"a/b\"\n"
      "    }\n"
      "  },\n"
      "  \"required\": [\n"
      "    \"path\"\n"
      "  ],\n"
      "  \"items\": [],\n"
      "  \"extra\": {}\n"
      "}";
  const std::string description = "Reads one file of the workspace.";
  const std::int64_t p = c._count_string(text);
  ASSERT_GT(p, 10);
  const std::int64_t want = c._count_string("read_file") + 20 + 2 * c._count_string(description) +
                            static_cast<std::int64_t>(p / 1.4142135623730951);
  EXPECT_EQ(c.count_tool(openai::tool("read_file", description, schema)), want);
}

TEST(Counter, WhatDoesNotCount) {
  Counted counted;
  const Counter& c = counted.counter;
  const auto marked = openai::text_content_part("hello world", openai::CacheControl::Ephemeral);
  struct Case {
    int line;
    ChatCompletionMessageParam message;
  };
  const Case cases[] = {
      {__LINE__, openai::user_message("hello world")},
      {__LINE__, openai::user_message("hello world", "a long user name")},
      {__LINE__, openai::system_message("hello world", "system name")},
      {__LINE__, openai::tool_message("hello world", "call_1")},
      {__LINE__, openai::tool_message("hello world", "a-much-longer-tool-call-id-0123456789")},
      {__LINE__, openai::user_message(marked)},
      {__LINE__, openai::assistant_message("hello world", "assistant name")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    EXPECT_EQ(c.count_message(k.message), 2);
  }
  // Nor do the request's other fields.
  ChatCompletionParam r = request({openai::user_message("hello world")});
  r.model = "another model with a long name";
  r.user = "someone";
  r.max_tokens = 100;
  r.temperature = 0.5;
  r.stream = true;
  EXPECT_EQ(counted.count(r), 9);
}

TEST(Counter, CountingAgainEncodesOnlyWhatIsNew) {
  Counted counted;
  const openai::ChatCompletionToolParam tool =
      openai::tool("read_file", "Reads a file.", Json{{"type", "object"}});
  std::vector<ChatCompletionMessageParam> messages = {
      openai::system_message("You are a careful engineer."),
      openai::user_message("hello world"),
      call_message(R"({"path": "a.txt"})"),
      openai::tool_message("the contents of a.txt", "call_1"),
  };
  const std::int64_t first = counted.count(request(messages, {tool}));
  const std::size_t encoded = counted.counter.encoded_texts();

  EXPECT_EQ(counted.count(request(messages, {tool})), first);
  EXPECT_EQ(counted.counter.encoded_texts(), encoded);

  // A new message: only its one text is encoded.
  messages.push_back(openai::user_message("hello world again"));
  const std::int64_t second = counted.count(request(messages, {tool}));
  EXPECT_EQ(second, first + 3);
  EXPECT_EQ(counted.counter.encoded_texts(), encoded + 1);

  // A cleared tool output counts as its new text.
  messages[3] = openai::tool_message("", "call_1");
  EXPECT_EQ(counted.count(request(messages, {tool})),
            second - counted.counter._count_string("the contents of a.txt"));

  // Every count wrote its record, with the same values a fresh counter gives.
  ASSERT_EQ(counted.records->size(), 4u);
  EXPECT_EQ((*counted.records)[0]["token_count"], first);
  EXPECT_EQ((*counted.records)[1]["token_count"], first);
  Counted fresh;
  EXPECT_EQ(fresh.count(request(messages, {tool})), (*counted.records)[3]["token_count"]);
}

TEST(Counter, AMessageTooLargeToRememberIsCountedAgainTheSame) {
  Counted counted;
  std::vector<ChatCompletionMessageParam> messages = {
      openai::user_message(std::string(kMaxMemoKeyBytes + 1, 'a')),
      openai::user_message("hello world"),
  };
  const std::int64_t first = counted.count(request(messages, {}));
  const std::size_t encoded = counted.counter.encoded_texts();
  EXPECT_EQ(counted.count(request(messages, {})), first);
  // The large one was encoded again, the small one remembered.
  EXPECT_EQ(counted.counter.encoded_texts(), encoded + 1);
  Counted fresh;
  EXPECT_EQ(fresh.count(request(messages, {})), first);
}

TEST(Counter, MessagesWithTheSameTextsInOtherPlacesCountApart) {
  Counted counted;
  const Counter& c = counted.counter;
  // The same letters cut differently count differently; the memo must keep them apart.
  const std::int64_t split = c._count_string("hel") + c._count_string("lo world");
  ASSERT_NE(split, 2);
  openai::ChatCompletionMessageToolCall call = openai::tool_call("hel", "lo world", "");
  call.function.arguments = std::nullopt;
  struct Case {
    int line;
    ChatCompletionMessageParam message;
    std::int64_t want;
  };
  const Case cases[] = {
      {__LINE__, openai::user_message("hello world"), 2},
      {__LINE__, openai::user_message(std::vector<std::string>{"hel", "lo world"}), split},
      {__LINE__, openai::assistant_message(std::nullopt, std::nullopt, {call}), split},
      {__LINE__, openai::user_message("hello world"), 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    EXPECT_EQ(c.count_message(k.message), k.want);
  }
}

TEST(Counter, AnEncodingErrorStopsTheCountAndLogsNothing) {
  auto records = std::make_shared<std::vector<Json>>();
  // The library's match limit is reached on this text (as in the encoder's own tests).
  const Counter counter(
      pino::logger("agent",
                   pino::Transport::callback([records](const Json& x) { records->push_back(x); })),
      tiktoken::Encoding({{"a", 0}, {"b", 1}, {"!", 2}}, {}, tiktoken::Pattern(u"(?:a|aa)+b|.")));
  const ChatCompletionParam r =
      request({openai::user_message("b"), openai::user_message(std::string(40, 'a') + "!b")});
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    try {
      tavik_testing::run_loop([&]() -> async::Async<void> { co_await counter.count_param(r); });
      ADD_FAILURE() << "counted";
    } catch (const pcre2::Pcre2Error::Code& e) {
      EXPECT_EQ(e.to_string(), "match limit exceeded");
    }
  }
  EXPECT_TRUE(records->empty());
}

TEST(Counter, ReportWritesTheRecordOfAKnownCount) {
  Counted counted;
  tavik_testing::run_loop([&]() -> async::Async<void> { co_await counted.counter.report(42); });
  ASSERT_EQ(counted.records->size(), 1u);
  EXPECT_EQ((*counted.records)[0]["msg"], "TokenCounted");
  EXPECT_EQ((*counted.records)[0]["token_count"], 42);
  EXPECT_EQ(counted.counter.encoded_texts(), 0u);
}

}  // namespace
}  // namespace tavik::internal::token
