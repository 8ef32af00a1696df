#include "internal/front_door/error_answer.h"

#include <gtest/gtest.h>

#include "core/json/write.h"

namespace tavik::internal::front_door {
namespace {

using core::json::Json;

TEST(ErrorBody, MessageThenMetadataWhenGiven) {
  struct Case {
    int line;
    std::optional<Json> metadata;
    std::string want;
  };
  const Case cases[] = {
      {__LINE__, std::nullopt, R"({"error":{"code":-1,"message":"m \"q\""}})"},
      {__LINE__, Json{{"z", 1}, {"a", 2}},
       R"({"error":{"code":-1,"message":"m \"q\"","metadata":{"z":1,"a":2}}})"},
      {__LINE__, Json(nullptr), R"({"error":{"code":-1,"message":"m \"q\"","metadata":null}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(core::json::write(error_body("m \"q\"", c.metadata)), c.want);
  }
}

}  // namespace
}  // namespace tavik::internal::front_door
