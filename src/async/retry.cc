/*
 * Scales a wait as a double and saturates it before the cast, which is undefined for NaN or values
 * out of range; maximum is applied last.
 */
#include "async/retry.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace async {

int next_exponential_delay(const RetryMethod::ExponentialDelay& method, int current) {
  double product = method.factor * static_cast<double>(current);
  int next;
  // NaN fails both range comparisons, so it is caught before them.
  if (std::isnan(product)) {
    next = 0;
  } else if (product >= 2147483647.0) {
    next = INT_MAX;
  } else if (product <= -2147483648.0) {
    next = INT_MIN;
  } else {
    next = static_cast<int>(product);
  }
  return std::min(method.maximum, next);
}

}  // namespace async
