// The index of the smallest rank below kNoRank, the first one on ties, or -1 when there is
// none (an empty list included). The byte-pair merge picks its next pair with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavik::internal::tiktoken {

std::ptrdiff_t arg_min(std::span<const std::int32_t> values);

}  // namespace tavik::internal::tiktoken
