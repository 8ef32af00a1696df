/*
 * Reads a rank file in one pass, cutting one line at a time off the front of the text and storing
 * its decoded bytes with a checked 32-bit rank.
 */
#include "internal/tiktoken/rank_text.h"

#include <algorithm>
#include <limits>

#include "core/error.h"
#include "core/strconv.h"
#include "internal/base64/base64.h"

namespace tavik::internal::tiktoken {

namespace {

// A decimal rank with the language's number syntax, which must fit 32 bits.
std::int32_t parse_rank(std::string_view text) {
  const std::int64_t value = core::parse_int64(text);
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    throw core::StrConvError("value out of range");
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

Ranks parse_ranks(std::string_view text) {
  Ranks ranks;
  // One more than the line feeds, for a last line without one.
  ranks.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    // Without this test, npos + 1 would wrap to 0 and the last line would be read forever.
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (line.empty()) continue;
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) throw core::Failure("missing rank");
    // Decoding comes first, so bad base64 is reported before a bad rank.
    std::string bytes = base64::decode(line.substr(0, blank));
    ranks[std::move(bytes)] = parse_rank(line.substr(blank + 1));
  }
  return ranks;
}

}  // namespace tavik::internal::tiktoken
