/*
 * Checks the reply types, usage, log-probabilities and enumerations by passing JSON text through
 * the readers and comparing the text written back, or the error raised, with exact strings. This
 * pins key order, omitted keys and error wording as well as values. In the table-driven tests each
 * row carries its source line for the failure message. Rows with several defects also pin the
 * reading order, since the first failure is the one reported.
 */
#include "openai/completion.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "testing/json/decode_outcome.h"

namespace tavik::openai {
namespace {

using core::json::parse;
using core::json::write;

// Reads with the default empty path, so expected error locations start at the reply itself, such
// as /choices/0.
ChatCompletion read(std::string_view text) {
  return ChatCompletion::from_json(parse(text));
}

TEST(ChatCompletion, ReplyWithToolCallsAndNullContent) {
  // Some of this input must not come back: "object" has no field in ChatCompletion, and the null
  // content and system_fingerprint count as unset.
  const ChatCompletion c = read(R"({
    "id": "r1", "object": "chat.completion", "created": 1700000000, "model": "gpt",
    "choices": [{"index": 0, "finish_reason": "tool_calls", "message": {
      "role": "assistant", "content": null,
      "tool_calls": [
        {"id": "c1", "type": "function", "function": {"name": "ls", "arguments": "{}"}},
        {"id": "c2", "type": "function", "function": {"name": "cat", "arguments": "{\"p\":1}"}}]}}],
    "usage": {"total_tokens": 30, "prompt_tokens": 20, "completion_tokens": 10,
              "prompt_tokens_details": {"cached_tokens": 5}, "cost": 0.0012},
    "system_fingerprint": null, "service_tier": "default"})");
  ASSERT_EQ(c.choices.size(), 1u);
  const ChatCompletionMessage& m = c.choices[0].message;
  EXPECT_FALSE(m.content.has_value());
  // ASSERT ends the test on a mismatch, because the next line indexes the second call and would
  // read past the end of a shorter vector.
  ASSERT_EQ(m.tool_calls.size(), 2u);
  EXPECT_EQ(m.tool_calls[1].function.name, "cat");
  EXPECT_EQ(c.choices[0].finish_reason, ChatCompletionChoiceFinishReason::ToolCalls);
  // Here finish_reason moves behind message and the usage keys come out alphabetically, so echoing
  // the input order would fail. The arguments must stay an escaped string and not become a nested
  // object.
  EXPECT_EQ(
      write(c.to_json()),
      R"({"id":"r1","choices":[{"index":0,"message":{"role":"assistant","tool_calls":[)"
      R"({"id":"c1","function":{"name":"ls","arguments":"{}"},"type":"function"},)"
      R"({"id":"c2","function":{"name":"cat","arguments":"{\"p\":1}"},"type":"function"}]},)"
      R"("finish_reason":"tool_calls"}],"created":1700000000,"model":"gpt",)"
      R"("usage":{"completion_tokens":10,"cost":0.0012,"prompt_tokens":20,)"
      R"("prompt_tokens_details":{"cached_tokens":5},"total_tokens":30},"service_tier":"default"})");
  // Without content the message gets no part, and the param then has no content key at all, while
  // both calls are carried over in order.
  EXPECT_EQ(write(m.to_param().to_json()),
            R"({"role":"assistant","tool_calls":[)"
            R"({"id":"c1","function":{"name":"ls","arguments":"{}"},"type":"function"},)"
            R"({"id":"c2","function":{"name":"cat","arguments":"{\"p\":1}"},"type":"function"}]})");
  // Writing and reading again must lose nothing that the struct holds; the defaulted operator==
  // compares all fields, nested ones included.
  EXPECT_EQ(read(write(c.to_json())), c);
}

TEST(ChatCompletionMessage, ToParam) {
  struct Case {
    int line;
    std::string_view message;
    std::string_view param;
  };
  // Empty text in the first row still makes a part, unlike the absent content in the last. The
  // second row drops the refusal and ignores the role "user". In the param, content follows
  // tool_calls, whereas the message's own form puts it first.
  const Case cases[] = {
      {__LINE__, R"({"content":""})", R"({"role":"assistant","tool_calls":[],"content":""})"},
      {__LINE__, R"({"content":"hi","refusal":"no","role":"user"})",
       R"({"role":"assistant","tool_calls":[],"content":"hi"})"},
      {__LINE__, R"({"function_call":{"arguments":"{}","name":"f"}})",
       R"({"role":"assistant","tool_calls":[],"function_call":{"arguments":"{}","name":"f"}})"},
  };
  for (const Case& c : cases) {
    // Adds the row's source line to a failure, which would otherwise point only at the assertion
    // shared by all rows.
    SCOPED_TRACE(c.line);
    EXPECT_EQ(write(ChatCompletionMessage::from_json(parse(c.message)).to_param().to_json()),
              c.param);
  }
}

TEST(ChatCompletionMessage, Forms) {
  struct Case {
    int line;
    std::string_view text;
    std::string_view written;
  };
  // An empty object is a valid message, and null for content or function_call reads as absent. No
  // row supplies tool_calls, yet each output has it as [].
  const Case cases[] = {
      {__LINE__, R"({})", R"({"role":"assistant","tool_calls":[]})"},
      {__LINE__, R"({"role":"user","content":"a"})",
       R"({"content":"a","role":"assistant","tool_calls":[]})"},
      {__LINE__, R"({"refusal":"r","content":null,"function_call":null})",
       R"({"refusal":"r","role":"assistant","tool_calls":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(write(ChatCompletionMessage::from_json(parse(c.text)).to_json()), c.written);
  }
}

// Integer fields take any number: cut toward zero, saturating at the 32-bit range.
TEST(ChatCompletion, IntegerRule) {
  struct Case {
    int line;
    std::string_view number;
    std::int32_t want;
  };
  // The lower limit is written as -2147483647 - 1 so that each literal fits a 32-bit int. The rows
  // 2147483647 and 2147483648 stand on both sides of the upper limit: one is kept, the other
  // clamped to the same result. 18446744073709551615 and -9223372036854775808 are the extremes of
  // unsigned and signed 64-bit integers, so large integers must be clamped as well as large
  // floating-point values.
  const Case cases[] = {
      {__LINE__, "12.9", 12},
      {__LINE__, "-0.5", 0},
      {__LINE__, "-7.9", -7},
      {__LINE__, "1e12", 2147483647},
      {__LINE__, "-1e12", -2147483647 - 1},
      {__LINE__, "2147483647", 2147483647},
      {__LINE__, "2147483648", 2147483647},
      {__LINE__, "18446744073709551615", 2147483647},
      {__LINE__, "-9223372036854775808", -2147483647 - 1},
      {__LINE__, "1e300", 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The number is spliced unquoted into four fields, which checks the rule for the reply, a
    // choice, a required usage count and an optional one. The copy to std::string makes joining
    // with + possible.
    const std::string n(c.number);
    const ChatCompletion r = read(R"({"id":"i","model":"m","created":)" + n +
                                  R"(,"choices":[{"index":)" + n + R"(,"message":{}}]})");
    EXPECT_EQ(r.created, c.want);
    EXPECT_EQ(r.choices[0].index, c.want);
    const CompletionUsage u = CompletionUsage::from_json(
        parse(R"({"completion_tokens":)" + n + R"(,"prompt_tokens":0,"total_tokens":0,)" +
              R"("prompt_tokens_details":{"audio_tokens":)" + n + "}}"));
    EXPECT_EQ(u.completion_tokens, c.want);
    EXPECT_EQ(u.prompt_tokens_details->audio_tokens, c.want);
  }
}

TEST(ChatCompletion, ReadingErrors) {
  struct Case {
    int line;
    std::string_view text;
    std::string_view want;
  };
  // An expected outcome is the path, a space and the message, so an error at the root starts with
  // a space. Some checks put the key in the path, as for content, and others only in the text, as
  // for system_fingerprint. A wrong type can count as missing, as with created given as "1". In
  // the row with bytes [1.5,2147483648], the overflow at index 1 is reported before the absent
  // top_logprobs is noticed.
  const Case cases[] = {
      {__LINE__, R"("x")", " Expected an object"},
      {__LINE__, R"({"choices":[],"created":1,"model":"m"})", " Missing 'id' field"},
      {__LINE__, R"({"id":"i","created":1,"model":"m"})", " Missing 'choices' field"},
      {__LINE__, R"({"id":"i","choices":{},"created":1,"model":"m"})",
       "/choices Array::from_json: expected array"},
      {__LINE__, R"({"id":"i","choices":[],"created":"1","model":"m"})",
       " Missing 'created' field"},
      {__LINE__, R"({"id":"i","choices":[],"created":1})", " Missing 'model' field"},
      {__LINE__, R"({"id":"i","choices":[],"created":1,"model":"m","usage":{}})",
       "/usage Missing 'completion_tokens' field"},
      {__LINE__, R"({"id":"i","choices":[],"created":1,"model":"m","system_fingerprint":3})",
       " Expected 'system_fingerprint' to be a string"},
      {__LINE__, R"({"id":"i","choices":[],"created":1,"model":"m","service_tier":"standard"})",
       "/service_tier Unknown service tier: standard"},
      {__LINE__, R"({"id":"i","choices":[],"created":1,"model":"m","service_tier":1})",
       "/service_tier Expected a string"},
      // The finish reason is examined before the index.
      {__LINE__, R"({"id":"i","choices":[{"finish_reason":"error"}],"created":1,"model":"m"})",
       "/choices/0/finish_reason Unknown finish reason: error"},
      {__LINE__, R"({"id":"i","choices":[{"finish_reason":2}],"created":1,"model":"m"})",
       "/choices/0/finish_reason Expected a string"},
      {__LINE__, R"({"id":"i","choices":[{"message":{}}],"created":1,"model":"m"})",
       "/choices/0 Missing 'index' field"},
      {__LINE__, R"({"id":"i","choices":[{"index":0}],"created":1,"model":"m"})",
       "/choices/0 Missing 'message' field"},
      {__LINE__, R"({"id":"i","choices":[{"index":0,"message":[]}],"created":1,"model":"m"})",
       "/choices/0/message Expected an object"},
      {__LINE__,
       R"({"id":"i","choices":[{"index":0,"message":{"content":1}}],"created":1,"model":"m"})",
       "/choices/0/message/content String::from_json: expected string"},
      {__LINE__,
       R"({"id":"i","choices":[{"index":0,"message":{"refusal":false}}],"created":1,"model":"m"})",
       "/choices/0/message/refusal String::from_json: expected string"},
      {__LINE__,
       R"({"id":"i","choices":[{"index":0,"message":{"tool_calls":null}}],"created":1,"model":"m"})",
       "/choices/0/message/tool_calls Array::from_json: expected array"},
      {__LINE__,
       R"({"id":"i","choices":[{"index":0,"message":{},"logprobs":{"content":[{"token":"a"}]}}],"created":1,"model":"m"})",
       "/choices/0/logprobs/content/0 Missing 'logprob' field"},
      {__LINE__,
       R"({"id":"i","choices":[{"index":0,"message":{},"logprobs":{"content":[{"token":"a","logprob":0,"bytes":[1.5,2147483648]}]}}],"created":1,"model":"m"})",
       "/choices/0/logprobs/content/0/bytes/1 Int::from_json: overflow"},
      {__LINE__,
       R"({"id":"i","choices":[{"index":0,"message":{},"logprobs":{"refusal":[{"token":"a","logprob":0,"bytes":["x"]}]}}],"created":1,"model":"m"})",
       "/choices/0/logprobs/refusal/0/bytes/0 Int::from_json: expected number"},
      {__LINE__,
       R"({"id":"i","choices":[{"index":0,"message":{},"logprobs":{"content":[{"token":"a","logprob":0}]}}],"created":1,"model":"m"})",
       "/choices/0/logprobs/content/0 Missing 'top_logprobs' field"},
      {__LINE__,
       R"({"id":"i","choices":[{"index":0,"message":{},"logprobs":{"content":[{"token":"a","logprob":0,"top_logprobs":[{"logprob":1}]}]}}],"created":1,"model":"m"})",
       "/choices/0/logprobs/content/0/top_logprobs/0 Missing 'token' field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(tavik_testing::decode_outcome([&] { read(c.text); }), c.want);
  }
}

TEST(CompletionUsage, ReadingErrors) {
  struct Case {
    int line;
    std::string_view text;
    std::string_view want;
  };
  // Rows that leave out required fields fix the reading order: a bad completion_tokens_details is
  // reported although total_tokens is absent, and a bad cost_details although prompt_tokens is
  // absent too. When both prompt details are strings, cached_tokens is reported first even though
  // audio_tokens precedes it in the text.
  const Case cases[] = {
      {__LINE__, R"(1)", " Expected an object"},
      {__LINE__, R"({"prompt_tokens":1,"total_tokens":1})", " Missing 'completion_tokens' field"},
      {__LINE__, R"({"completion_tokens":1,"total_tokens":1})", " Missing 'prompt_tokens' field"},
      {__LINE__, R"({"completion_tokens":1,"prompt_tokens":1})", " Missing 'total_tokens' field"},
      {__LINE__, R"({"completion_tokens":1,"prompt_tokens":1,"total_tokens":1,"cost":"0.1"})",
       " Expected 'cost' to be a number"},
      {__LINE__, R"({"completion_tokens":1,"completion_tokens_details":[],"prompt_tokens":1})",
       "/completion_tokens_details Expected an object"},
      {__LINE__,
       R"({"completion_tokens":1,"completion_tokens_details":{"reasoning_tokens":"1"},"prompt_tokens":1})",
       "/completion_tokens_details Expected 'reasoning_tokens' to be a number"},
      {__LINE__, R"({"completion_tokens":1,"cost_details":{"upstream_inference_cost":true}})",
       "/cost_details Expected 'upstream_inference_cost' to be a number"},
      {__LINE__,
       R"({"completion_tokens":1,"prompt_tokens":1,"prompt_tokens_details":{"audio_tokens":"a","cached_tokens":"c"}})",
       "/prompt_tokens_details Expected 'cached_tokens' to be a number"},
      {__LINE__,
       R"({"completion_tokens":1,"prompt_tokens":1,"prompt_tokens_details":{"audio_tokens":"a"}})",
       "/prompt_tokens_details Expected 'audio_tokens' to be a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(tavik_testing::decode_outcome([&] { CompletionUsage::from_json(parse(c.text)); }),
              c.want);
  }
}

TEST(CompletionUsage, WritesKeysAlphabeticallyAndNonFiniteCostsAsNames) {
  // The top-level keys are given in reverse alphabetical order, so the sorted output cannot come
  // from the input order. The null cost and cached_tokens vanish, but the empty
  // completion_tokens_details is present and stays {}.
  const CompletionUsage u = CompletionUsage::from_json(
      parse(R"({"total_tokens":3,"prompt_tokens_details":{"audio_tokens":1,"cached_tokens":null},)"
            R"("prompt_tokens":2,"cost_details":{"upstream_inference_cost":0.5},"cost":null,)"
            R"("completion_tokens_details":{},"completion_tokens":1})"));
  EXPECT_EQ(write(u.to_json()),
            R"({"completion_tokens":1,"completion_tokens_details":{},)"
            R"("cost_details":{"upstream_inference_cost":0.5},"prompt_tokens":2,)"
            R"("prompt_tokens_details":{"audio_tokens":1},"total_tokens":3})");
  // A default usage still writes its three token counts as 0. JSON has no number for NaN or
  // infinity, so these costs are written as strings.
  CompletionUsage n;
  n.cost = std::numeric_limits<double>::quiet_NaN();
  n.cost_details = CostDetails{-std::numeric_limits<double>::infinity()};
  EXPECT_EQ(
      write(n.to_json()),
      R"({"completion_tokens":0,"cost":"NaN","cost_details":{"upstream_inference_cost":"-Infinity"},)"
      R"("prompt_tokens":0,"total_tokens":0})");
}

TEST(ChatCompletionChoiceLogprobs, Forms) {
  // Null is tried at two depths: for the whole refusal list and for bytes inside a top_logprobs
  // entry. Both read as unset, so neither key is written back, while bytes [97] is kept.
  const auto l = ChatCompletionChoiceLogprobs::from_json(parse(
      R"({"refusal":null,"content":[{"token":"a","logprob":-0.25,"bytes":[97],"top_logprobs":)"
      R"([{"token":"b","logprob":-1.5,"bytes":null}]}]})"));
  EXPECT_EQ(write(l.to_json()),
            R"({"content":[{"token":"a","logprob":-0.25,"bytes":[97],"top_logprobs":)"
            R"([{"token":"b","logprob":-1.5}]}]})");
  EXPECT_EQ(write(ChatCompletionChoiceLogprobs{}.to_json()), "{}");
  // Built directly in the order token, logprob, bytes, because JSON text has no number for
  // infinity to read it from.
  ChatCompletionTopLogprob t{"x", std::numeric_limits<double>::infinity(), std::nullopt};
  EXPECT_EQ(write(t.to_json()), R"({"token":"x","logprob":"Infinity"})");
}

TEST(Enumerations, ReadAndWrite) {
  // ChatCompletionRole is read in lower case but written capitalized, and the capitalized form is
  // refused on reading, so its written text cannot be passed back to role_from_json.
  EXPECT_EQ(role_from_json(parse(R"("assistant")")), ChatCompletionRole::Assistant);
  EXPECT_EQ(write(to_json(ChatCompletionRole::Assistant)), R"("Assistant")");
  EXPECT_EQ(write(to_json(ChatCompletionRole::Developer)), R"("Developer")");
  EXPECT_EQ(tavik_testing::decode_outcome([] { role_from_json(parse(R"("Assistant")")); }),
            " Unknown role: Assistant");
  // The reply message's role is a separate enumeration, written in lower case.
  EXPECT_EQ(write(to_json(ChatCompletionMessageRole::Assistant)), R"("assistant")");
  EXPECT_EQ(finish_reason_from_json(parse(R"("content_filter")")),
            ChatCompletionChoiceFinishReason::ContentFilter);
  EXPECT_EQ(write(to_json(ChatCompletionChoiceFinishReason::FunctionCall)), R"("function_call")");
  EXPECT_EQ(service_tier_from_json(parse(R"("priority")")), ChatCompletionServiceTier::Priority);
  EXPECT_EQ(write(to_json(ChatCompletionServiceTier::Flex)), R"("flex")");
}

}  // namespace
}  // namespace tavik::openai
