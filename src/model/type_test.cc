/*
 * Tests reading and writing of the provider type: which texts are accepted, which message each
 * refusal gives, where the error is located and what is written back.
 */
#include "model/type.h"

#include <gtest/gtest.h>

#include "core/json/parse.h"
#include "testing/json/decode_outcome.h"

namespace tavik::model {
namespace {

using core::json::parse;
using tavik_testing::decode_outcome;

TEST(Type, ReadsOnlySaasOpenai) {
  struct Case {
    int line;
    const char* json;
    std::string outcome;
  };
  // Matching is exact and case-sensitive. "saas/openai/x" counts as another provider named
  // "openai/x", "saas/" as one with an empty name, and "SAAS/openai" misses the prefix, so it is
  // an unknown type. Messages follow a bare space because the path is empty.
  const Case cases[] = {
      {__LINE__, R"("saas/openai")", "ok"},
      {__LINE__, R"("saas/anthropic")",
       " @tarrowlang/tavik/model.Type::from_json: unsupported SaaS provider 'anthropic'"},
      {__LINE__, R"("saas/")",
       " @tarrowlang/tavik/model.Type::from_json: unsupported SaaS provider ''"},
      {__LINE__, R"("saas/openai/x")",
       " @tarrowlang/tavik/model.Type::from_json: unsupported SaaS provider 'openai/x'"},
      {__LINE__, R"("SAAS/openai")",
       " @tarrowlang/tavik/model.Type::from_json: unknown model type 'SAAS/openai'"},
      {__LINE__, R"("openai")",
       " @tarrowlang/tavik/model.Type::from_json: unknown model type 'openai'"},
      {__LINE__, R"("")", " @tarrowlang/tavik/model.Type::from_json: unknown model type ''"},
      {__LINE__, "1", " @tarrowlang/tavik/model.Type::from_json: expected string"},
      {__LINE__, "null", " @tarrowlang/tavik/model.Type::from_json: expected string"},
      {__LINE__, R"(["saas/openai"])", " @tarrowlang/tavik/model.Type::from_json: expected string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The inner check runs only if from_json returns; for a refused text the exception leaves the
    // lambda first and its message becomes the outcome.
    EXPECT_EQ(decode_outcome([&] { EXPECT_EQ(Type::from_json(parse(c.json)), Type::SaasOpenai); }),
              c.outcome);
  }
}

TEST(Type, FailsAtItsPath) {
  // Path steps join into the pointer in call order, giving "/3/model_type".
  EXPECT_EQ(decode_outcome([] {
              Type::from_json(parse("2"), core::json::JsonPath().index(3).key("model_type"));
            }),
            "/3/model_type @tarrowlang/tavik/model.Type::from_json: expected string");
}

TEST(Type, WritesSaasOpenai) {
  // A default-constructed Type already holds SaasOpenai, so there is no unset state to write.
  EXPECT_EQ(Type().to_json(), "saas/openai");
}

}  // namespace
}  // namespace tavik::model
