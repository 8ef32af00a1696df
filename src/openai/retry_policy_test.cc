/*
 * Pins the chat retry schedule by replaying the retries as a loop would, without sleeping.
 */
#include "openai/retry_policy.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavik::openai {
namespace {

TEST(RetryPolicy, ChatPolicyMakesSixAttemptsWithDoublingPauses) {
  EXPECT_EQ(kChatRetryPolicy.max_attempts(), 6);
  std::vector<int> pauses;
  int delay = kChatRetryPolicy.delay.initial;
  for (int retry = 0; retry < kChatRetryPolicy.max_retry; ++retry) {
    pauses.push_back(delay);
    delay = async::next_exponential_delay(kChatRetryPolicy.delay, delay);
  }
  EXPECT_EQ(pauses, (std::vector<int>{1000, 2000, 4000, 8000, 16000}));
  // A negative max_retry still leaves the first attempt, so the result is 1 and not -2.
  EXPECT_EQ((RetryPolicy{.delay = {1, 2.0, 4}, .max_retry = -3}).max_attempts(), 1);
}

}  // namespace
}  // namespace tavik::openai
