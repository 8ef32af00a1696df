// How many times the chat call tries, and how long it pauses after each failed attempt.
//
// The pauses grow exponentially, as the runtime's `retry` computes them: the first is the
// initial delay, each later one the smaller of the maximum and the factor times the one
// before. The chat call takes the policy as a parameter, so tests can give it pauses of a
// millisecond instead of sitting through the real back-off; `kChatRetryPolicy` is what it uses
// otherwise: six attempts, pauses of 1000, 2000, 4000, 8000 and 16000 ms.
#pragma once

#include <algorithm>

#include "async/retry.h"

namespace tavik::openai {

struct RetryPolicy {
  async::RetryMethod::ExponentialDelay delay;
  // Retries after the first attempt; negative values count as 0.
  int max_retry = 0;

  int max_attempts() const { return std::max(max_retry, 0) + 1; }
};

inline constexpr RetryPolicy kChatRetryPolicy{.delay = {1000, 2.0, 16000}, .max_retry = 5};

}  // namespace tavik::openai
