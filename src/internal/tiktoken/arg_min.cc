/*
 * The search starts from kNoRank and compares strictly, so entries of kNoRank never win and {5, 3,
 * 3} gives index 1.
 */
#include "internal/tiktoken/arg_min.h"

#include "internal/tiktoken/rank_table.h"

namespace tavik::internal::tiktoken {

std::ptrdiff_t arg_min(std::span<const std::int32_t> values) {
  std::int32_t smallest = kNoRank;
  std::ptrdiff_t index = -1;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] < smallest) {
      smallest = values[i];
      index = static_cast<std::ptrdiff_t>(i);
    }
  }
  return index;
}

}  // namespace tavik::internal::tiktoken
