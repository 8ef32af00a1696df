#include "openai/retry_policy.h"

#include <gtest/gtest.h>

#include <limits>

namespace tavik::openai {
namespace {

using Pauses = std::vector<std::int64_t>;

TEST(RetryPolicy, ChatPolicyMakesSixAttempts) {
  EXPECT_EQ(kChatRetryPolicy.max_attempts(), 6);
  EXPECT_EQ(kChatRetryPolicy.pauses(), (Pauses{1000, 2000, 4000, 8000, 16000}));
}

TEST(RetryPolicy, Pauses) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int line;
    RetryPolicy policy;
    int max_attempts;
    Pauses pauses;
  };
  const Case cases[] = {
      {__LINE__, kChatRetryPolicy, 6, {1000, 2000, 4000, 8000, 16000}},
      // What tests use in place of the real back-off.
      {__LINE__, {1, 2.0, 16, 5}, 6, {1, 2, 4, 8, 16}},
      {__LINE__, {0, 2.0, 0, 5}, 6, {0, 0, 0, 0, 0}},
      {__LINE__, {1000, 2.0, 3000, 5}, 6, {1000, 2000, 3000, 3000, 3000}},
      // The first pause is the initial delay even above the maximum.
      {__LINE__, {5000, 2.0, 3000, 3}, 4, {5000, 3000, 3000}},
      {__LINE__, {100, 1.5, 1000, 4}, 5, {100, 150, 225, 337}},
      {__LINE__, {100, 0.5, 1000, 3}, 4, {100, 50, 25}},
      {__LINE__, {1000, 2.0, 16000, 0}, 1, {}},
      {__LINE__, {1000, 2.0, 16000, -3}, 1, {}},
      {__LINE__, {-5, 2.0, 16000, 2}, 3, {0, 0}},
      // Growth saturates instead of overflowing.
      {__LINE__,
       {kMaxRetryDelayMs, 1e300, std::numeric_limits<std::int64_t>::max(), 2},
       3,
       {kMaxRetryDelayMs, kMaxRetryDelayMs}},
      {__LINE__, {std::numeric_limits<std::int64_t>::max(), 2.0, 10, 2}, 3, {kMaxRetryDelayMs, 10}},
      {__LINE__, {10, kNaN, 50, 2}, 3, {10, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.policy.max_attempts(), c.max_attempts);
    EXPECT_EQ(c.policy.pauses(), c.pauses);
  }
}

TEST(RetryPolicy, PauseAfterEachAttempt) {
  struct Case {
    int line;
    int attempt;
    std::optional<std::int64_t> pause;
  };
  const Case cases[] = {
      {__LINE__, -1, std::nullopt}, {__LINE__, 0, std::nullopt}, {__LINE__, 1, 1000},
      {__LINE__, 2, 2000},          {__LINE__, 3, 4000},         {__LINE__, 4, 8000},
      {__LINE__, 5, 16000},         {__LINE__, 6, std::nullopt}, {__LINE__, 7, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(kChatRetryPolicy.pause_after(c.attempt), c.pause);
  }
}

}  // namespace
}  // namespace tavik::openai
