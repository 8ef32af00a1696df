#include "internal/tiktoken/rank_text.h"

#include <algorithm>
#include <limits>

#include "core/error.h"
#include "internal/base64/base64.h"

namespace tavik::internal::tiktoken {

namespace {

std::int32_t parse_rank(std::string_view text) {
  if (text.empty()) throw core::Failure("invalid syntax");
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') throw core::Failure("invalid syntax");
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<std::int32_t>::max()) {
      throw core::Failure("value out of range");
    }
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

Ranks parse_ranks(std::string_view text) {
  Ranks ranks;
  ranks.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (line.empty()) continue;
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) throw core::Failure("missing rank");
    std::string bytes = base64::decode(line.substr(0, blank));
    ranks[std::move(bytes)] = parse_rank(line.substr(blank + 1));
  }
  return ranks;
}

}  // namespace tavik::internal::tiktoken
