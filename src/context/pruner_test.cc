/*
 * These tests fix how pruning behaves around its token threshold: when it starts clearing tool
 * outputs, in which order, when it stops, what it logs and what is left after a failed count. Each
 * one keeps an untouched copy of the conversation, prunes a second copy in place and compares the
 * result with a hand-built expectation. Expected counts are not written as numbers but come from a
 * separate full count, so the tests follow the tokenizer. The captured log is the other witness,
 * since the order of its records shows each step of the pruning.
 */
#include "context/pruner.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/pcre2/pcre2_error.h"
#include "internal/tiktoken/pattern.h"
#include "testing/runtime/loop_check.h"

namespace tavik::context {
namespace {

using core::json::Json;
using openai::ChatCompletionMessageParam;
using Messages = std::vector<ChatCompletionMessageParam>;
using Tools = std::vector<openai::ChatCompletionToolParam>;
namespace pino = internal::pino;
namespace token = internal::token;

// A logger whose records stay readable by the test. The callback holds its own share of the
// vector, so it does not depend on the address of this struct. `records` must be declared before
// `logger`, because the initializer of `logger` captures it.
struct Logged {
  std::shared_ptr<std::vector<Json>> records = std::make_shared<std::vector<Json>>();
  pino::Logger logger = pino::logger(
      "agent", pino::Transport::callback([r = records](const Json& x) { r->push_back(x); }));

  // Each record as its msg and its fields after "tag".
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const Json& r : *records) {
      Json fields = Json::object();
      bool after_tag = false;
      for (const auto& [k, v] : r.items()) {
        // The field is copied before the flag is updated, so "tag" itself stays out and copying
        // begins with the field after it.
        if (after_tag) fields[k] = v;
        after_tag = after_tag || k == "tag";
      }
      out.push_back(r["msg"].get<std::string>() + " " + fields.dump());
    }
    return out;
  }
};

// The estimate of the request, counted afresh.
std::int64_t full_count(const Messages& messages, const Tools& tools) {
  std::int64_t n = 0;
  // A log of its own keeps the records of this reference count out of the ones a test checks.
  Logged quiet;
  const token::Counter counter = token::Counter::new_(quiet.logger);
  tavik_testing::run_loop([&]() -> async::Async<void> {
    // The model name has to be the one used for pruning, so that both sides estimate the same
    // request.
    n = co_await counter.count_param(
        openai::chat_completion(std::string(kPrunerModel), messages, tools));
  });
  return n;
}

// The estimate that pruning gives back.
std::int64_t prune(Pruner& pruner, Messages& messages, const Tools& tools = {}) {
  // Stays -1 unless the coroutine finishes with a count, so a missing result cannot pass for an
  // estimate.
  std::int64_t n = -1;
  tavik_testing::run_loop(
      [&]() -> async::Async<void> { n = co_await pruner.prune_messages(messages, tools); });
  return n;
}

ChatCompletionMessageParam output(std::string id, int words) {
  std::string text;
  // Each word carries its index, so the text is " word0 word1 ..." and a higher `words` gives a
  // longer output to clear.
  for (int i = 0; i < words; ++i) text += " word" + std::to_string(i);
  return openai::tool_message(text, std::move(id));
}

ChatCompletionMessageParam calling(std::string id) {
  return openai::assistant_message(std::nullopt, std::nullopt,
                                   {openai::tool_call(std::move(id), "read_file", "{}")});
}

// Tool messages at 2, 4 and 6.
Messages history() {
  // The outputs grow from 40 to 60 words, so clearing by age and clearing by size, largest first,
  // would pick different messages. The tests rely on the indices 2, 4 and 6.
  return {openai::system_message("You help."),
          openai::user_message("Read three files."),
          output("call_a", 40),
          calling("call_b"),
          output("call_b", 50),
          calling("call_c"),
          output("call_c", 60),
          openai::user_message("Thanks.")};
}

// The expected form of a cleared output: the notice replaces the text, while the id still ties the
// message to its tool call.
ChatCompletionMessageParam cleared(std::string id) {
  return openai::tool_message(kClearedNotice, std::move(id));
}

TEST(Pruner, AtTheThresholdNothingIsCleared) {
  const Messages messages = history();
  const std::int64_t origin = full_count(messages, {});
  Logged logged;
  // The threshold equals the count, which shows that pruning starts only above it and that
  // equality still fits.
  Pruner pruner = Pruner::new_(static_cast<std::int32_t>(origin), logged.logger);
  Messages got = messages;
  EXPECT_EQ(prune(pruner, got), origin);
  EXPECT_EQ(got, messages);
  EXPECT_EQ(logged.lines(), std::vector<std::string>{
                                "TokenCounted {\"token_count\":" + std::to_string(origin) + "}"});
}

TEST(Pruner, OneTokenAboveClearsTheOldestOutput) {
  const Messages messages = history();
  const std::int64_t origin = full_count(messages, {});
  Logged logged;
  // With the threshold one below the count, a single clearing is enough, because replacing 40
  // words by the notice saves more than one token.
  Pruner pruner = Pruner::new_(static_cast<std::int32_t>(origin - 1), logged.logger);
  Messages got = messages;
  prune(pruner, got);
  Messages want = messages;
  want[2] = cleared("call_a");
  EXPECT_EQ(got, want);
  // One record for the first count, then a count and a "ContextPruned" for the one cleared
  // message.
  EXPECT_EQ(logged.records->size(), 3u);
}

TEST(Pruner, ClearsOldestFirstUntilTheRequestFits) {
  const Messages messages = history();
  const Tools tools = {openai::tool("read_file", "Reads a file.",
                                    Json{{"type", "object"}, {"properties", Json::object()}})};
  const std::int64_t origin = full_count(messages, tools);
  Messages after_one = messages;
  after_one[2] = cleared("call_a");
  Messages after_two = after_one;
  after_two[4] = cleared("call_b");
  const std::int64_t one = full_count(after_one, tools);
  const std::int64_t two = full_count(after_two, tools);
  // Both steps must really shrink the request. Otherwise a threshold of `two` could be met after
  // one clearing and the test would not show a second step.
  ASSERT_GT(origin, one);
  ASSERT_GT(one, two);

  Logged logged;
  // After the first clearing `one` is still above the threshold. The second reaches it exactly and
  // ends the loop, so the output of "call_c" survives.
  Pruner pruner = Pruner::new_(static_cast<std::int32_t>(two), logged.logger);
  Messages got = messages;
  EXPECT_EQ(prune(pruner, got, tools), two);
  EXPECT_EQ(got, after_two);
  const std::string o = std::to_string(origin);
  // Every "ContextPruned" repeats the original count and gives the running one, and its message
  // index is a position in the whole conversation, not among the tool messages.
  EXPECT_EQ(logged.lines(),
            (std::vector<std::string>{
                "TokenCounted {\"token_count\":" + o + "}",
                "TokenCounted {\"token_count\":" + std::to_string(one) + "}",
                "ContextPruned {\"origin_token_count\":" + o +
                    ",\"pruned_token_count\":" + std::to_string(one) + ",\"message_index\":2}",
                "TokenCounted {\"token_count\":" + std::to_string(two) + "}",
                "ContextPruned {\"origin_token_count\":" + o +
                    ",\"pruned_token_count\":" + std::to_string(two) + ",\"message_index\":4}",
            }));
}

TEST(Pruner, OnlyTheFirstCountEncodesTheRequest) {
  const Messages messages = history();
  Logged fresh_log;
  // This counter encodes the same conversation once, in full, and serves as the yardstick for the
  // pruner's own counter.
  const token::Counter fresh = token::Counter::new_(fresh_log.logger);
  tavik_testing::run_loop([&]() -> async::Async<void> {
    co_await fresh.count_param(openai::chat_completion("m", messages, {}));
  });

  Logged logged;
  // A threshold of 0 is never reached, so pruning goes through all three outputs.
  Pruner pruner = Pruner::new_(0, logged.logger);
  Messages got = messages;
  prune(pruner, got);
  // Every tool message is cleared; beyond the first count only the notice is encoded, once.
  EXPECT_EQ(pruner.counter().encoded_texts(), fresh.encoded_texts() + 1);
  // One record for the first count, then a count and a "ContextPruned" for each of the three
  // outputs, 7 in all.
  EXPECT_EQ(logged.records->size(), 1u + 2 * 3);
}

TEST(Pruner, StillAboveWhenEveryOutputIsClearedMatchesAFullCount) {
  Messages messages = history();
  // A notice already in place is cleared, counted and logged like any other output.
  messages[4] = cleared("call_b");
  Logged logged;
  Pruner pruner = Pruner::new_(1, logged.logger);
  Messages got = messages;
  prune(pruner, got);
  Messages want = messages;
  want[2] = cleared("call_a");
  want[6] = cleared("call_c");
  EXPECT_EQ(got, want);
  ASSERT_EQ(logged.records->size(), 7u);
  // Records 2, 4 and 6 are the "ContextPruned" ones, for messages 2, 4 and 6 in turn.
  EXPECT_EQ((*logged.records)[4]["message_index"], 4);
  // Replacing a notice by the same notice saves nothing, so the running count stays where the
  // previous step left it.
  EXPECT_EQ((*logged.records)[4]["pruned_token_count"], (*logged.records)[2]["pruned_token_count"]);
  // The running count after the last step must agree with counting the final conversation from
  // scratch.
  EXPECT_EQ((*logged.records)[6]["pruned_token_count"], full_count(want, {}));
  // Pruning again finds only notices and gives the same total. It comes last because it adds
  // records to the log checked above.
  EXPECT_EQ(prune(pruner, got), full_count(want, {}));
}

TEST(Pruner, AboveWithoutToolMessagesChangesNothing) {
  const Messages messages = {openai::system_message("You help."),
                             openai::user_message("A long question about many things."),
                             openai::assistant_message("A long answer.")};
  Logged logged;
  Pruner pruner = Pruner::new_(1, logged.logger);
  Messages got = messages;
  prune(pruner, got);
  EXPECT_EQ(got, messages);
  // Only the first count is logged: without a tool message there is nothing to clear and nothing
  // to count again.
  ASSERT_EQ(logged.records->size(), 1u);
  EXPECT_EQ((*logged.records)[0]["msg"], "TokenCounted");
}

TEST(Pruner, ClearedMessageForm) {
  Messages messages = {output("call_x", 30)};
  Logged logged;
  Pruner pruner = Pruner::new_(1, logged.logger);
  prune(pruner, messages);
  ASSERT_EQ(messages.size(), 1u);
  // The whole JSON is compared, so the order of the keys, the single text part and the kept call
  // id are all fixed here.
  EXPECT_EQ(messages[0].to_json().dump(),
            R"({"role":"tool","content":[{"type":"text","text":"[Cleared: tool output. If you )"
            R"(want to see the output, you can use the tool again.]"}],"tool_call_id":"call_x"})");
}

TEST(Pruner, AFailedCountRaisesAndGivesTheMessagesBack) {
  Logged logged;
  // The library's match limit is reached on the tool output (as in the encoder's own tests).
  Pruner pruner(0, logged.logger,
                token::Counter(logged.logger, internal::tiktoken::Encoding(
                                                  {{"a", 0}, {"b", 1}, {"!", 2}}, {},
                                                  internal::tiktoken::Pattern(u"(?:a|aa)+b|."))));
  // The 40 letters can be split into "a" and "aa" in more than 165 million ways, and the "!" after
  // them makes each one fail to find its "b".
  const Messages messages = {openai::user_message("b"),
                             openai::tool_message(std::string(40, 'a') + "!b", "call_1")};
  Messages got = messages;
  // The error of the regular expression library comes through the loop unchanged rather than as a
  // count.
  EXPECT_THROW(prune(pruner, got), internal::pcre2::Pcre2Error::Code);
  EXPECT_EQ(got, messages);
  // The failure strikes during the first count, before its "TokenCounted" record is written.
  EXPECT_TRUE(logged.records->empty());
}

}  // namespace
}  // namespace tavik::context
