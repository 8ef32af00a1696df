/*
 * Pins how chunk JSON is decoded and written back, using two tables of cases that share one helper
 * for wrapping a choice. The first table gives texts that must be refused, with the place and
 * wording of the error; the second gives accepted texts with the exact JSON they turn into. Both
 * go through `parse` and then `ChatCompletionChunk::from_json`, and the second goes on through
 * `to_json` and `write`.
 */
#include "openai/chunk.h"

#include <gtest/gtest.h>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "testing/json/decode_outcome.h"

namespace tavik::openai {
namespace {

using core::json::parse;
using core::json::write;

// Inserts the text unquoted and unchecked as the only array element, so "1" gives "choices":[1]
// and errors within it are reported under /choices/0. The fields around it are valid, which leaves
// the choice as the one possible cause of an error.
std::string chunk_with_choice(std::string_view choice) {
  return R"({"id":"i","created":1,"model":"m","choices":[)" + std::string(choice) + "]}";
}

TEST(ChatCompletionChunk, ReadingErrors) {
  struct Case {
    int line;
    // Owns its text because `chunk_with_choice` returns a temporary string, which a view would
    // outlive; the expected texts are literals and can stay views.
    std::string text;
    std::string_view want;
  };
  // Each expected text is the path of the failing value, a blank, then the message. At the root
  // the path is empty, which is why those texts begin with a blank. Some wrong types are reported
  // at the parent: a bad system_fingerprint names the field in its message, while a bad
  // service_tier has a path of its own. The error object with message 1 also lacks metadata, so
  // that case fixes the order of the checks too: message comes before metadata.
  const Case cases[] = {
      {__LINE__, "[]", " Expected an object"},
      {__LINE__, R"({"created":1,"model":"m","choices":[]})", " Missing 'id' field"},
      {__LINE__, R"({"id":"i","created":1,"model":"m"})", " Missing 'choices' field"},
      {__LINE__, R"({"id":"i","created":1,"model":"m","choices":null})",
       "/choices Array::from_json: expected array"},
      {__LINE__, R"({"id":"i","model":"m","choices":[]})", " Missing 'created' field"},
      {__LINE__, R"({"id":"i","created":1,"choices":[]})", " Missing 'model' field"},
      {__LINE__, R"({"id":"i","created":1,"model":"m","choices":[],"usage":[]})",
       "/usage Expected an object"},
      {__LINE__, R"({"id":"i","created":1,"model":"m","choices":[],"system_fingerprint":{}})",
       " Expected 'system_fingerprint' to be a string"},
      {__LINE__, R"({"id":"i","created":1,"model":"m","choices":[],"service_tier":"x"})",
       "/service_tier Unknown service tier: x"},
      {__LINE__, R"({"id":"i","created":1,"model":"m","choices":[],"error":{"message":"m"}})",
       "/error Missing 'code' field"},
      {__LINE__,
       R"({"id":"i","created":1,"model":"m","choices":[],"error":{"code":429,"message":1}})",
       "/error Missing 'message' field"},
      {__LINE__,
       R"({"id":"i","created":1,"model":"m","choices":[],"error":{"code":429,"message":"slow"}})",
       "/error Missing 'metadata' field"},
      {__LINE__, chunk_with_choice("1"), "/choices/0 Expected an object"},
      {__LINE__, chunk_with_choice(R"({"delta":{}})"), "/choices/0 Missing 'index' field"},
      {__LINE__, chunk_with_choice(R"({"index":0})"), "/choices/0 Missing 'delta' field"},
      {__LINE__, chunk_with_choice(R"({"index":0,"delta":{},"finish_reason":"done"})"),
       "/choices/0/finish_reason Unknown finish reason: done"},
      {__LINE__, chunk_with_choice(R"({"index":0,"delta":null})"),
       "/choices/0/delta Expected an object"},
      {__LINE__, chunk_with_choice(R"({"index":0,"delta":{"content":1}})"),
       "/choices/0/delta/content String::from_json: expected string"},
      {__LINE__, chunk_with_choice(R"({"index":0,"delta":{"refusal":[]}})"),
       "/choices/0/delta/refusal String::from_json: expected string"},
      {__LINE__, chunk_with_choice(R"({"index":0,"delta":{"role":null}})"),
       "/choices/0/delta/role Expected a string"},
      {__LINE__, chunk_with_choice(R"({"index":0,"delta":{"role":"Assistant"}})"),
       "/choices/0/delta/role Unknown role: Assistant"},
      {__LINE__, chunk_with_choice(R"({"index":0,"delta":{"tool_calls":null}})"),
       "/choices/0/delta/tool_calls Array::from_json: expected array"},
      {__LINE__, chunk_with_choice(R"({"index":0,"delta":{"tool_calls":[{"function":{}}]}})"),
       "/choices/0/delta/tool_calls/0 Missing 'index' field"},
      {__LINE__, chunk_with_choice(R"({"index":0,"delta":{"tool_calls":[{"index":0,"id":5}]}})"),
       "/choices/0/delta/tool_calls/0 Expected 'id' to be a string"},
      {__LINE__, chunk_with_choice(R"({"index":0,"delta":{"tool_calls":[{"index":0}]}})"),
       "/choices/0/delta/tool_calls/0 Missing 'function' field"},
      {__LINE__,
       chunk_with_choice(
           R"({"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":{}}}]}})"),
       "/choices/0/delta/tool_calls/0/function Expected 'arguments' to be a string"},
      {__LINE__,
       chunk_with_choice(
           R"({"index":0,"delta":{"tool_calls":[{"index":0,"function":{"name":1}}]}})"),
       "/choices/0/delta/tool_calls/0/function Expected 'name' to be a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Decoding happens inside the lambda so that its error is raised within `decode_outcome`,
    // which turns it into the text compared here.
    EXPECT_EQ(tavik_testing::decode_outcome([&] { ChatCompletionChunk::from_json(parse(c.text)); }),
              c.want);
  }
}

TEST(ChatCompletionChunk, Forms) {
  struct Case {
    int line;
    std::string text;
    std::string_view written;
  };
  // Written fields have a fixed order whatever the input order, and unknown ones such as "object"
  // are dropped. Fractions are cut, not rounded: 1.5 becomes 1 and 502.7 becomes 502. A null
  // content, id or name is left out of the output, but a null metadata is kept, since reading an
  // error object requires that field.
  const Case cases[] = {
      {__LINE__, R"({"object":"chunk","model":"m","created":1.5,"id":"i","choices":[]})",
       R"({"id":"i","choices":[],"created":1,"model":"m"})"},
      {__LINE__,
       chunk_with_choice(
           R"({"index":0,"delta":{"role":"assistant","content":null,"refusal":"r"},"finish_reason":"stop"})"),
       R"({"id":"i","choices":[{"index":0,"delta":{"refusal":"r","role":"Assistant"},"finish_reason":"stop"}],"created":1,"model":"m"})"},
      {__LINE__,
       chunk_with_choice(
           R"({"index":1,"delta":{"tool_calls":[{"type":"function","index":0,"id":null,"function":{"name":null,"arguments":"{"}},{"index":2,"id":"c","function":{}}]}})"),
       R"({"id":"i","choices":[{"index":1,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{"}},{"index":2,"id":"c","function":{}}]}}],"created":1,"model":"m"})"},
      {__LINE__,
       R"({"id":"i","created":1,"model":"m","choices":[],"service_tier":"flex","system_fingerprint":"fp",)"
       R"("usage":{"completion_tokens":1,"prompt_tokens":2,"total_tokens":3},)"
       R"("error":{"metadata":null,"message":"overloaded","code":502.7}})",
       R"({"id":"i","choices":[],"created":1,"model":"m","usage":{"completion_tokens":1,"prompt_tokens":2,"total_tokens":3},)"
       R"("system_fingerprint":"fp","service_tier":"flex","error":{"code":502,"message":"overloaded","metadata":null}})"},
      {__LINE__,
       R"({"id":"i","created":1,"model":"m","choices":[],"error":{"code":1,"message":"x","metadata":{"raw":[1,{"b":2}]}}})",
       R"({"id":"i","choices":[],"created":1,"model":"m","error":{"code":1,"message":"x","metadata":{"raw":[1,{"b":2}]}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Comparing text rather than objects also checks field order and which fields are left out.
    EXPECT_EQ(write(ChatCompletionChunk::from_json(parse(c.text)).to_json()), c.written);
  }
}

}  // namespace
}  // namespace tavik::openai
