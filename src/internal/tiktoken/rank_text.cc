#include "internal/tiktoken/rank_text.h"

#include <algorithm>
#include <array>
#include <limits>

#include "core/error.h"

namespace tavik::internal::tiktoken {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_sextets() {
  std::array<std::int8_t, 256> sextets{};
  for (auto& s : sextets) s = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    sextets[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return sextets;
}

constexpr std::array<std::int8_t, 256> kSextets = make_sextets();

// Standard base64: groups of four characters, '=' padding ends the text.
std::string decode_base64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const std::int8_t sextet = kSextets[static_cast<unsigned char>(c)];
    if (sextet < 0) throw core::Failure("invalid base64");
    bits = (bits << 6) | static_cast<std::uint32_t>(sextet);
    if (++count == 4) {
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8));
      out.push_back(static_cast<char>(bits));
      bits = 0;
      count = 0;
    }
  }
  if (count == 1) throw core::Failure("invalid base64");
  if (count == 2) out.push_back(static_cast<char>(bits >> 4));
  if (count == 3) {
    out.push_back(static_cast<char>(bits >> 10));
    out.push_back(static_cast<char>(bits >> 2));
  }
  return out;
}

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
    std::string bytes = decode_base64(line.substr(0, blank));
    ranks[std::move(bytes)] = parse_rank(line.substr(blank + 1));
  }
  return ranks;
}

}  // namespace tavik::internal::tiktoken
