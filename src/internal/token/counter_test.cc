/*
 * Checks the token estimate of requests: the fixed amounts, which texts count, the memo, the
 * worker pool, cancellation and encoder errors. Most tests use a counter whose log records land in
 * a vector, drive `count_param` on an event loop, and compare the returned number with the
 * records. A remembered count and a recomputed one give the same number, so the memo is observed
 * through `encoded_texts()` and the pool through `worker_counts()`. The larger tests generate
 * conversations of an exact byte length from a seed, which places a count just under, on or over
 * the pool's threshold. The error tests swap in a three-token encoding whose pattern can be made
 * to fail.
 */
#include "internal/token/counter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "async/internal/event_loop/event_loop.h"
#include "async/sleep.h"
#include "async/task_group.h"
#include "core/json/write.h"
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
  // Must stay declared after `records`: members are initialized in declaration order, and the
  // callback copies that pointer. Holding its own shared pointer, the callback does not depend on
  // the address of this struct.
  Counter counter = Counter::new_(pino::logger(
      "agent", pino::Transport::callback([r = records](const Json& x) { r->push_back(x); })));

  std::int64_t count(const ChatCompletionParam& request) {
    // Starts at a value no estimate can have, so a count that never assigned its result cannot
    // pass for a real one.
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

// Builds an assistant message without content, so its count comes from the tool call alone. The
// arguments are set after construction because that is how they can be left absent (`nullopt`)
// rather than empty.
ChatCompletionMessageParam call_message(std::optional<std::string> arguments) {
  openai::ChatCompletionMessageToolCall call = openai::tool_call("call_1", "read_file", "");
  call.function.arguments = std::move(arguments);
  return openai::assistant_message(std::nullopt, std::nullopt, {call});
}

// The wanted numbers are sums of the parts. A tool named "x" gives 1 + 20 + 2 x 0 + 0 = 21: its
// empty schema is one token, and 1 / 1.414 truncates to 0. The call message gives 3 for the id, 2
// for the name and 7 for the arguments, so 12, or 5 when the arguments are absent.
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
    // A new counter for each case keeps the memo and the records of one case out of the next, so
    // exactly one record is expected.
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
  // Only a count of a whole request or `report` writes a record; the partial counts above must
  // stay silent.
  EXPECT_TRUE(counted.records->empty());
}

// Pins the exact text a schema is counted as: keys in the order they were given, two spaces per
// level, empty arrays and objects on one line, and "/" not escaped. A change in any of these could
// shift the estimate of each declared tool.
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
  // With a tiny schema count the division would truncate to almost nothing, and a wrong layout
  // could go unnoticed.
  ASSERT_GT(p, 10);
  // The schema's share is truncated by itself before it is added: 11 tokens would give 11 / 1.414
  // = 7.78, so 7.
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
  // The same two-token text throughout, with names, ids of different lengths and a cache marker
  // varied around it. Any of these leaking into the count would raise it above 2.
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
  // 7 for the request plus 2 for the message, as for a request with none of these fields set.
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
  // Taken after the first count, so that later differences show only what the memo did not supply.
  const std::size_t encoded = counted.counter.encoded_texts();

  EXPECT_EQ(counted.count(request(messages, {tool})), first);
  EXPECT_EQ(counted.counter.encoded_texts(), encoded);

  // A new message: only its one text is encoded.
  messages.push_back(openai::user_message("hello world again"));
  const std::int64_t second = counted.count(request(messages, {tool}));
  // The new text is three tokens. The fixed amount of the request is not added a second time.
  EXPECT_EQ(second, first + 3);
  EXPECT_EQ(counted.counter.encoded_texts(), encoded + 1);

  // A cleared tool output counts as its new text.
  messages[3] = openai::tool_message("", "call_1");
  // The empty text counts 0, so the total falls by exactly the tokens of the output it replaces.
  // This is the kind of change the pruner makes.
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
  // Without this the test would prove nothing: if both ways of cutting gave 2, a memo that
  // confused them would still return the right number.
  ASSERT_NE(split, 2);
  openai::ChatCompletionMessageToolCall call = openai::tool_call("hel", "lo world", "");
  call.function.arguments = std::nullopt;
  struct Case {
    int line;
    ChatCompletionMessageParam message;
    std::int64_t want;
  };
  // One part, two parts, and a call's id and name all join to the same letters. The last case
  // repeats the first, so its answer is looked up after the other two have been stored and must
  // not have been replaced by theirs.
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

// The pattern tries to split a run of "a" into ones and twos before a "b". With 40 of them
// followed by "!", no split succeeds, and there are over 165 million ways to divide the whole run,
// so matching hits its limit. The first message, "b", encodes without trouble, so the failure
// comes in the middle of a request.
TEST(Counter, AnEncodingErrorStopsTheCountAndLogsNothing) {
  auto records = std::make_shared<std::vector<Json>>();
  // The library's match limit is reached on this text (as in the encoder's own tests).
  const Counter counter(
      pino::logger("agent",
                   pino::Transport::callback([records](const Json& x) { records->push_back(x); })),
      tiktoken::Encoding({{"a", 0}, {"b", 1}, {"!", 2}}, {}, tiktoken::Pattern(u"(?:a|aa)+b|.")));
  const ChatCompletionParam r =
      request({openai::user_message("b"), openai::user_message(std::string(40, 'a') + "!b")});
  // The second attempt shows that a failed count is not remembered as a number: the same request
  // raises again.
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

// Text of exactly `bytes` bytes that reads like source and listings, with letters of other
// scripts, digits, punctuation and runs of spaces; a cut through a character at the end leaves
// it ill-formed now and then, which counts like any other text.
std::string text_of(std::size_t bytes, std::uint64_t& seed) {
  static const char* const kWords[] = {"fn",     "let",   "return", " ",      "  ",    "\n",
                                       "value",  "12345", "état",   "日本語", "😀",     "=>",
                                       "buffer", "(",     ");",     "\t",     "Ωμέγα", "x_1"};
  // A linear congruential step. The low bits of such a sequence repeat after short periods, so the
  // top 31 are used. The seed is the caller's, so successive calls go on with the sequence and
  // give different texts, while a run stays repeatable.
  const auto next = [&seed]() {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    return seed >> 33;
  };
  std::string out;
  while (out.size() < bytes) {
    if (next() % 3 == 0) {
      for (int l = 3 + static_cast<int>(next() % 8); l > 0; --l) {
        out += static_cast<char>('a' + next() % 26);
      }
    } else {
      out += kWords[next() % std::size(kWords)];
    }
    out += next() % 7 == 0 ? "\n" : " ";
  }
  out.resize(bytes);
  return out;
}

// Must add up the same texts the counter encodes, since the tests place requests on the pool's
// threshold by this number. Absent arguments add nothing, and the id of a tool message is left out
// because it does not count.
std::size_t text_bytes(const ChatCompletionMessageParam& message) {
  std::size_t n = 0;
  for (const auto& part : message.content()) n += part.text.size();
  if (const auto* assistant = std::get_if<ChatCompletionMessageParam::Assistant>(&message.value)) {
    for (const auto& call : assistant->tool_calls) {
      n += call.id.size() + call.function.name.size() +
           (call.function.arguments ? call.function.arguments->size() : 0);
    }
  }
  return n;
}

// The schema is measured in its indented form, the one that is encoded. The description is added
// once: its tokens weigh double in the estimate, but its text is encoded a single time.
std::size_t text_bytes(const openai::ChatCompletionToolParam& tool) {
  return tool.function.name.size() + tool.function.description.size() +
         core::json::write_pretty(tool.function.parameters).size();
}

// Tool round trips whose texts come to exactly `bytes`, the last message a user's.
std::vector<ChatCompletionMessageParam> conversation_of(std::size_t bytes, std::uint64_t& seed) {
  std::vector<ChatCompletionMessageParam> out;
  std::size_t left = bytes;
  for (int n = 0; left > 0; ++n) {
    // The running number keeps the ids within one conversation distinct, so no call message is a
    // repeat that the memo would answer.
    const std::string id = "call_" + std::to_string(seed % 100000) + "_" + std::to_string(n);
    ChatCompletionMessageParam call = openai::assistant_message(
        std::nullopt, std::nullopt,
        {openai::tool_call(id, "read_file", R"({"path": "src/)" + std::to_string(n) + R"(.tw"})")});
    const std::size_t output = 500 + seed % 6000;
    // Stops while at least one byte is left for the closing user message, which also keeps `left`
    // from wrapping below zero. With seed 7 the first call is 37 bytes and its output 507: if 544
    // bytes are left, they all go to the user message; if 600 are left, the round trip is added
    // and 56 remain.
    if (text_bytes(call) + output >= left) {
      out.push_back(openai::user_message(text_of(left, seed)));
      break;
    }
    left -= text_bytes(call) + output;
    out.push_back(std::move(call));
    out.push_back(openai::tool_message(text_of(output, seed), id));
  }
  return out;
}

std::vector<openai::ChatCompletionToolParam> declarations() {
  return {openai::tool("read_file", "Reads one file of the workspace.",
                       Json{{"type", "object"},
                            {"properties", {{"path", {{"type", "string"}}}}},
                            {"required", {"path"}}}),
          openai::tool("list_files", "Lists a directory.", Json{{"type", "object"}})};
}

// What one counter on the loop thread gives, message by message, without a memo in its way.
std::int64_t one_thread_count(const ChatCompletionParam& r) {
  Counted fresh;
  std::int64_t n = kRequestWithToolsTokens;
  for (const auto& tool : r.tools) n += fresh.counter.count_tool(tool);
  for (const auto& message : r.messages) n += fresh.counter.count_message(message);
  return n;
}

TEST(Counter, ACountOfMuchNewTextOnWorkersGivesTheOneThreadCount) {
  // `hardware_concurrency` may also return 0 when the number is unknown, which is treated here as
  // having no workers. The totals are still checked then; only the expected pool use changes.
  const bool workers = std::thread::hardware_concurrency() >= 2;
  const std::vector<openai::ChatCompletionToolParam> tools = declarations();
  const std::size_t tool_bytes = text_bytes(tools[0]) + text_bytes(tools[1]);
  struct Case {
    int line;
    std::size_t known;  // bytes of the messages counted once before, declarations included
    std::size_t fresh;  // bytes of the texts new to the memo
    bool on_workers;
  };
  const Case cases[] = {
      {__LINE__, 0, kWorkerCountBytes - 1, false},
      {__LINE__, 0, kWorkerCountBytes, true},
      {__LINE__, 0, kWorkerCountBytes + 1, true},
      {__LINE__, kWorkerCountBytes, kWorkerCountBytes - 1, false},
      {__LINE__, kWorkerCountBytes, kWorkerCountBytes, true},
      {__LINE__, 0, 3 * kWorkerCountBytes + 7, true},
  };
  // Shared by all cases and advanced by each conversation, so the later messages of a case differ
  // from its known ones and really are new to the memo.
  std::uint64_t seed = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Counted counted;
    std::vector<ChatCompletionMessageParam> messages;
    std::size_t fresh = c.fresh;
    if (c.known > 0) {
      // The first count encodes the declarations too, so they are taken off here to make its texts
      // come to exactly `c.known`.
      messages = conversation_of(c.known - tool_bytes, seed);
      counted.count(request(messages, tools));
    } else {
      // Nothing was counted before, so the declarations are part of the new text. Taking them off
      // makes the total exact: in the first case 65535 bytes, one short of the pool.
      fresh -= tool_bytes;
    }
    std::vector<ChatCompletionMessageParam> more = conversation_of(fresh, seed);
    messages.insert(messages.end(), more.begin(), more.end());
    // A repeat of a message is encoded once, so its bytes do not add.
    messages.push_back(messages[messages.size() / 2]);
    const ChatCompletionParam r = request(messages, tools);

    // The preparing count may itself have reached the threshold, so only the increase from here on
    // is compared.
    const std::size_t worker_counts = counted.counter.worker_counts();
    const std::int64_t n = counted.count(r);
    EXPECT_EQ(n, one_thread_count(r));
    EXPECT_EQ(counted.counter.worker_counts() - worker_counts, c.on_workers && workers ? 1u : 0u);
    EXPECT_EQ(counted.records->back()["token_count"], n);

    // What the workers encoded is remembered: counting again encodes nothing.
    const std::size_t encoded = counted.counter.encoded_texts();
    EXPECT_EQ(counted.count(r), n);
    EXPECT_EQ(counted.counter.encoded_texts(), encoded);
    EXPECT_EQ(counted.counter.worker_counts() - worker_counts, c.on_workers && workers ? 1u : 0u);
  }
}

// One task counts while another ends the group as soon as the count is waiting for its jobs. The
// count must then leave no record and no memo entries, although its jobs had been handed out.
TEST(Counter, ACountCancelledWhileItsJobsRunLeavesNothing) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "no workers for one processor";
  std::uint64_t seed = 11;
  const ChatCompletionParam r =
      request(conversation_of(2 * kWorkerCountBytes, seed), declarations());
  Counted counted;
  bool counted_to_end = false;
  tavik_testing::run_loop([&]() -> async::Async<void> {
    co_await async::with_task_group<void>([&](async::TaskGroup<void>& group) -> async::Async<void> {
      group.spawn_bg([&]() -> async::Async<void> {
        co_await counted.counter.count_param(r);
        counted_to_end = true;
      });
      group.spawn_bg([&]() -> async::Async<void> {
        // Once the count waits for its jobs, and before it has seen one of them end.
        auto& loop = async::internal::event_loop::current_loop();
        while (loop.job_waiters.size() == 0 && !counted_to_end) co_await async::sleep(0);
        group.return_immediately();
      });
      co_return;
    });
  });
  EXPECT_FALSE(counted_to_end);
  // A count is included here once it has gone to the pool, even if it never finishes.
  EXPECT_EQ(counted.counter.worker_counts(), 1u);
  EXPECT_TRUE(counted.records->empty());

  // Nothing of the cancelled count was remembered: the next one encodes every text again.
  Counted fresh;
  const std::int64_t n = fresh.count(r);
  // Read after the cancelled count, so whatever that one added to the counter does not disturb the
  // difference.
  const std::size_t encoded = counted.counter.encoded_texts();
  EXPECT_EQ(counted.count(r), n);
  // A fresh counter has to encode everything, so an equal difference means that no text was found
  // in the memo.
  EXPECT_EQ(counted.counter.encoded_texts() - encoded, fresh.counter.encoded_texts());
}

TEST(Counter, AnEncodingErrorOnAWorkerStopsTheCountAsOnTheLoopThread) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "no workers for one processor";
  auto records = std::make_shared<std::vector<Json>>();
  const Counter counter(
      pino::logger("agent",
                   pino::Transport::callback([records](const Json& x) { records->push_back(x); })),
      tiktoken::Encoding({{"a", 0}, {"b", 1}, {"!", 2}}, {}, tiktoken::Pattern(u"(?:a|aa)+b|.")));
  // Texts enough for every job; the failing one in the last share.
  std::vector<ChatCompletionMessageParam> messages;
  for (int i = 0; i < 64; ++i) {
    // Lengths run from 2048 to 2111 bytes, about twice the threshold in all. Each differs from the
    // others, because repeated messages would be encoded once and their bytes would not add up.
    messages.push_back(openai::user_message(std::string(kWorkerCountBytes / 32 + i, 'b')));
  }
  messages.push_back(openai::user_message(std::string(40, 'a') + "!b"));
  const ChatCompletionParam r = request(messages);
  try {
    tavik_testing::run_loop([&]() -> async::Async<void> { co_await counter.count_param(r); });
    ADD_FAILURE() << "counted";
  } catch (const pcre2::Pcre2Error::Code& e) {
    EXPECT_EQ(e.to_string(), "match limit exceeded");
  }
  // Shows that the error did come by way of the pool, and was not raised by a count kept on the
  // loop thread.
  EXPECT_EQ(counter.worker_counts(), 1u);
  EXPECT_TRUE(records->empty());
}

// `report` takes the number as given: it writes the same record as a full count, but encodes
// nothing.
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
