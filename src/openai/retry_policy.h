// How many times the chat call tries, and how long it pauses after each failed attempt.
//
// The pauses grow exponentially: the first is the initial delay, each later one the smaller of
// the maximum and the factor times the one before. The chat call takes the policy as a
// parameter, so tests can give it pauses of a millisecond instead of sitting through the real
// back-off; `kChatRetryPolicy` is what it uses otherwise: six attempts, pauses of 1000, 2000,
// 4000, 8000 and 16000 ms.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tavik::openai {

struct RetryPolicy {
  // Milliseconds; negative values count as 0.
  std::int64_t initial_delay_ms = 0;
  double factor = 1.0;
  // Milliseconds; caps every pause after the first.
  std::int64_t maximum_delay_ms = 0;
  // Retries after the first attempt; negative values count as 0.
  int max_retry = 0;

  // max_retry + 1.
  int max_attempts() const;

  // The pause after attempt `attempt` (counted from 1) has failed, or none when no attempt is
  // left (or `attempt` is below 1).
  std::optional<std::int64_t> pause_after(int attempt) const;

  // Every pause in order, one fewer than the attempts.
  std::vector<std::int64_t> pauses() const;
};

// The pauses saturate here, the largest delay the runtime's timers take.
inline constexpr std::int64_t kMaxRetryDelayMs = 2147483647;

inline constexpr RetryPolicy kChatRetryPolicy{
    .initial_delay_ms = 1000, .factor = 2.0, .maximum_delay_ms = 16000, .max_retry = 5};

}  // namespace tavik::openai
