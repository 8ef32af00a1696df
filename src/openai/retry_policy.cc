/*
 * Computes the back-off between attempts, either one pause at a time or as the whole list; both
 * step through `next_delay`, so they agree.
 */
#include "openai/retry_policy.h"

#include <algorithm>

namespace tavik::openai {
namespace {

std::int64_t clamp_delay(double ms) {
  // Written so that NaN lands on the upper bound instead of an undefined conversion.
  if (!(ms < static_cast<double>(kMaxRetryDelayMs))) return kMaxRetryDelayMs;
  if (ms <= 0) return 0;
  return static_cast<std::int64_t>(ms);
}

// The policy's maximum applies from the second pause on; a negative maximum counts as 0.
std::int64_t next_delay(const RetryPolicy& policy, std::int64_t delay) {
  const std::int64_t grown = clamp_delay(policy.factor * static_cast<double>(delay));
  return std::min(grown, std::max<std::int64_t>(policy.maximum_delay_ms, 0));
}

}  // namespace

int RetryPolicy::max_attempts() const {
  return std::max(max_retry, 0) + 1;
}

// Attempts count from 1, and the last has no pause after it. With 1000 ms, factor 2 and a high
// enough maximum, attempt 3 grows twice, to 4000.
std::optional<std::int64_t> RetryPolicy::pause_after(int attempt) const {
  if (attempt < 1 || attempt >= max_attempts()) return std::nullopt;
  std::int64_t delay = clamp_delay(static_cast<double>(initial_delay_ms));
  for (int i = 1; i < attempt; ++i) delay = next_delay(*this, delay);
  return delay;
}

std::vector<std::int64_t> RetryPolicy::pauses() const {
  std::vector<std::int64_t> out;
  std::int64_t delay = clamp_delay(static_cast<double>(initial_delay_ms));
  for (int attempt = 1; attempt < max_attempts(); ++attempt) {
    out.push_back(delay);
    delay = next_delay(*this, delay);
  }
  return out;
}

}  // namespace tavik::openai
