/*
 * Tests decoding of a catalogue entry and the JSON form written back. Failures are tabled as JSON
 * text against the expected error path and message, with one test checking the full printed error.
 * The remaining tests decode valid entries and check the fields, the defaults, the masked key and
 * the conversion of the token budget to an integer.
 */
#include "model/model.h"

#include <gtest/gtest.h>

#include "core/json/decode_error.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "testing/json/decode_outcome.h"

namespace tavik::model {
namespace {

using core::json::Json;
using core::json::parse;
using core::json::write;
using tavik_testing::decode_outcome;

// Spelled out again because the constant in model.cc sits in an unnamed namespace; a change to the
// text there has to be repeated here.
constexpr const char* kModel = "@tarrowlang/tavik/model.Model::from_json: ";

// An outcome is the JSON pointer of the failure, a space, then the message. The pointer of the
// root is empty, so errors about the entry as a whole, a missing key included, start with a bare
// space, while a wrong type starts with its key, as in "/name ".
TEST(Model, DecodingFailures) {
  struct Case {
    int line;
    const char* json;
    std::string outcome;
  };
  const std::string m = kModel;
  const std::string t = "@tarrowlang/tavik/model.Type::from_json: ";
  // Rows follow the reading order of from_json. Each one gives valid values for the keys read
  // earlier, so that decoding gets as far as the key under test. The two overflow rows lie one
  // step outside the 32-bit range, at 2147483648 and -2147483649. The last row shows that an
  // unknown key is accepted even when its value is null.
  const Case cases[] = {
      {__LINE__, "[]", " " + m + "expected object"},
      {__LINE__, "null", " " + m + "expected object"},
      {__LINE__, R"("x")", " " + m + "expected object"},
      // Keys are examined in a fixed order: the first missing one is reported.
      {__LINE__, "{}", " " + m + "missing 'name' field"},
      {__LINE__, R"({"model_type": 1})", " " + m + "missing 'name' field"},
      {__LINE__, R"({"name": null})", "/name String::from_json: expected string"},
      {__LINE__, R"({"name": 1, "model_name": 2})", "/name String::from_json: expected string"},
      {__LINE__, R"({"name": "a"})", " " + m + "missing 'model_name' field"},
      {__LINE__, R"({"name": "a", "model_name": false})",
       "/model_name String::from_json: expected string"},
      {__LINE__, R"({"name": "a", "model_name": "g"})", " " + m + "missing 'model_type' field"},
      {__LINE__, R"({"name": "a", "model_name": "g", "model_type": 7})",
       "/model_type " + t + "expected string"},
      {__LINE__, R"({"name": "a", "model_name": "g", "model_type": "saas/mistral"})",
       "/model_type " + t + "unsupported SaaS provider 'mistral'"},
      {__LINE__, R"({"name": "a", "model_name": "g", "model_type": "local/llama"})",
       "/model_type " + t + "unknown model type 'local/llama'"},
      {__LINE__,
       R"({"name": "a", "model_name": "g", "model_type": "saas/openai", "api_key": null})",
       "/api_key String::from_json: expected string"},
      {__LINE__,
       R"({"name": "a", "model_name": "g", "model_type": "saas/openai", "base_url": null})",
       "/base_url String::from_json: expected string"},
      {__LINE__,
       R"({"name": "a", "model_name": "g", "model_type": "saas/openai", "description": null})",
       "/description String::from_json: expected string"},
      {__LINE__,
       R"({"name": "a", "model_name": "g", "model_type": "saas/openai", "safe_zone_tokens": "1"})",
       "/safe_zone_tokens Int::from_json: expected number"},
      {__LINE__,
       R"({"name": "a", "model_name": "g", "model_type": "saas/openai", "safe_zone_tokens": null})",
       "/safe_zone_tokens Int::from_json: expected number"},
      {__LINE__,
       R"({"name": "a", "model_name": "g", "model_type": "saas/openai",
           "safe_zone_tokens": 2147483648})",
       "/safe_zone_tokens Int::from_json: overflow"},
      {__LINE__,
       R"({"name": "a", "model_name": "g", "model_type": "saas/openai",
           "safe_zone_tokens": -2147483649})",
       "/safe_zone_tokens Int::from_json: overflow"},
      {__LINE__,
       R"({"name": "a", "model_name": "g", "model_type": "saas/openai",
           "supports_anthropic_prompt_caching": 1})",
       "/supports_anthropic_prompt_caching Bool::from_json: expected boolean"},
      {__LINE__,
       R"({"name": "a", "model_name": "g", "model_type": "saas/openai",
           "supports_anthropic_prompt_caching": null})",
       "/supports_anthropic_prompt_caching Bool::from_json: expected boolean"},
      // api_key comes before base_url, which comes before description.
      {__LINE__,
       R"({"description": 1, "base_url": 2, "api_key": 3,
           "name": "a", "model_name": "g", "model_type": "saas/openai"})",
       "/api_key String::from_json: expected string"},
      {__LINE__, R"({"name": "a", "model_name": "g", "model_type": "saas/openai", "extra": null})",
       "ok"},
  };
  for (const Case& c : cases) {
    // Adds the row's own source line to a failure message; without it every row would report the
    // same EXPECT_EQ.
    SCOPED_TRACE(c.line);
    EXPECT_EQ(decode_outcome([&] { Model::from_json(parse(c.json)); }), c.outcome);
  }
}

TEST(Model, ErrorTextOfAMissingField) {
  // The path stands for the third element of a catalogue array. A missing key is reported at the
  // object, so the pointer is "/2" and not "/2/name".
  try {
    Model::from_json(parse("{}"), core::json::JsonPath().index(2));
    // Reached when from_json returns normally, which would otherwise let the test pass without
    // checking anything.
    FAIL() << "no error";
  } catch (const core::json::JsonDecodeError& e) {
    EXPECT_EQ(e.to_string(),
              "JsonDecodeError((/2, \"@tarrowlang/tavik/model.Model::from_json: missing 'name' "
              "field\"))");
  }
}

// Gives the three required keys and nothing else, so each other field shows its struct default. An
// absent api_key becomes an empty string, but an absent description stays nullopt.
TEST(Model, DefaultsOfAMinimalEntry) {
  const Model m =
      Model::from_json(parse(R"({"name": "n", "model_name": "gpt", "model_type": "saas/openai"})"));
  EXPECT_EQ(m.name, "n");
  EXPECT_EQ(m.model_name, "gpt");
  EXPECT_EQ(m.description, std::nullopt);
  EXPECT_EQ(m.api_key, "");
  EXPECT_EQ(m.base_url, "https://api.openai.com/v1");
  EXPECT_EQ(m.safe_zone_tokens, 128000);
  EXPECT_FALSE(m.supports_anthropic_prompt_caching);
  EXPECT_EQ(m.origin, Origin::Project);
  // Comparing the whole text also fixes the key order, and shows that an absent description is
  // left out while the defaults are written in full.
  EXPECT_EQ(write(m.to_json()),
            R"({"name":"n","model_name":"gpt","model_type":"saas/openai","api_key":"****",)"
            R"("base_url":"https://api.openai.com/v1","safe_zone_tokens":128000,)"
            R"("supports_anthropic_prompt_caching":false})");
}

TEST(Model, EveryKeyReadAndWrittenWithTheKeyMasked) {
  // The known keys stand in the reverse of the order in which from_json reads them, so lookup
  // cannot depend on position. "other" is ignored, and 64000.9 is cut to 64000.
  const Model m = Model::from_json(parse(R"({
      "supports_anthropic_prompt_caching": true, "safe_zone_tokens": 64000.9,
      "description": "for tests", "base_url": "http://127.0.0.1:8080/v1", "api_key": "sk-secret",
      "model_type": "saas/openai", "model_name": "claude", "name": "c", "other": [1]})"),
                                   {}, Origin::Home);
  EXPECT_EQ(m.api_key, "sk-secret");
  EXPECT_EQ(m.safe_zone_tokens, 64000);
  EXPECT_EQ(m.origin, Origin::Home);
  const std::string text = write(m.to_json());
  // The output has its own fixed order, with description after name, whatever the order of the
  // input.
  EXPECT_EQ(text,
            R"({"name":"c","description":"for tests","model_name":"claude",)"
            R"("model_type":"saas/openai","api_key":"****","base_url":"http://127.0.0.1:8080/v1",)"
            R"("safe_zone_tokens":64000,"supports_anthropic_prompt_caching":true})");
  // Already implied by the exact comparison above, but this states the rule directly and still
  // holds it if the expected text is edited.
  EXPECT_EQ(text.find("sk-secret"), std::string::npos);
}

// The fraction is dropped, not rounded or floored: 1000.9 gives 1000, and -5.5 gives -5 where
// flooring would give -6.
TEST(Model, SafeZoneTokensCutTowardZero) {
  struct Case {
    int line;
    const char* number;
    std::int32_t value;
  };
  // Both ends of the 32-bit range are accepted here; their neighbours just outside are in the
  // overflow rows of DecodingFailures. Zero and negative budgets decode too, as from_json checks
  // nothing but the type and the range.
  const Case cases[] = {
      {__LINE__, "1000.9", 1000},
      {__LINE__, "-5.5", -5},
      {__LINE__, "0", 0},
      {__LINE__, "2147483647", 2147483647},
      {__LINE__, "-2147483648", INT32_MIN},
      {__LINE__, "1e3", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The number is spliced in as text so that the parser sees each spelling as written, the
    // exponent in 1e3 included.
    const std::string json = std::string(R"({"name": "n", "model_name": "g",)") +
                             R"("model_type": "saas/openai", "safe_zone_tokens": )" + c.number +
                             "}";
    EXPECT_EQ(Model::from_json(parse(json)).safe_zone_tokens, c.value);
  }
}

}  // namespace
}  // namespace tavik::model
