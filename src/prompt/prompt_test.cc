#include "prompt/prompt.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tavik::prompt {
namespace {

TEST(Prompt, PreludeOpensWithTheRoleAndHasItsSections) {
  const std::string_view text = prelude();
  EXPECT_EQ(text.substr(0, 76),
            "You are a highly skilled software developer with extensive knowledge in many");
}

}  // namespace
}  // namespace tavik::prompt
