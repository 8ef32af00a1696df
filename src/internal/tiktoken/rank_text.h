// Reading a rank file: one token a line, its bytes in standard base64, a blank, its rank.
//
// Empty lines are skipped; a later line for the same bytes replaces the earlier rank. The
// first malformed line stops the reading with a core::Failure: "invalid syntax" for a rank
// that is not a decimal number, "value out of range" for one outside the 32-bit signed range,
// "invalid base64" for bytes that are not standard base64 and "missing rank" for a line
// without a blank.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tavik::internal::tiktoken {

// Token bytes -> rank.
using Ranks = std::unordered_map<std::string, std::int32_t>;

Ranks parse_ranks(std::string_view text);

}  // namespace tavik::internal::tiktoken
