/*
 * Reads integers in two stages: a shared pass checks the syntax and builds an unsigned magnitude,
 * then the signed and unsigned entry points apply the range of their type. A syntax error anywhere
 * in the text wins over a value out of range.
 */
#include "core/strconv.h"

#include <limits>

namespace core {
namespace {

[[noreturn]] void invalid_syntax() {
  throw StrConvError("invalid syntax");
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Above the largest base, 36, so the caller's `d >= base` test rejects it.
  return 99;
}

// The magnitude of an unsigned text (no sign); `overflow` is set instead of raising so that the
// signed parser can tell out-of-range from bad syntax after the whole text was checked.
std::uint64_t parse_magnitude(std::string_view text, int base, bool& overflow) {
  if (base != 0 && (base < 2 || base > 36)) throw StrConvError("invalid base");
  bool prefixed = false;
  if (text.size() >= 2 && text[0] == '0') {
    char p = text[1];
    int prefix_base = (p == 'x' || p == 'X')   ? 16
                      : (p == 'o' || p == 'O') ? 8
                      : (p == 'b' || p == 'B') ? 2
                                               : 0;
    // Base 0 takes every prefix; an explicit base 16 takes only "0x".
    if (prefix_base != 0 && (base == 0 || (base == 16 && prefix_base == 16))) {
      // "0b1" gets here only with base 0; with base 16 its "b" is a digit and the text reads as
      // 177.
      base = prefix_base;
      text.remove_prefix(2);
      prefixed = true;
    }
  }
  if (base == 0) base = 10;
  if (text.empty()) invalid_syntax();
  std::uint64_t value = 0;
  bool any_digit = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') {
      // A prefix counts as something to separate from, so "0x_ff" passes and "_1" fails.
      if (!any_digit && !prefixed) invalid_syntax();
      if (i > 0 && text[i - 1] == '_') invalid_syntax();
      continue;
    }
    int d = digit_value(c);
    if (d >= base) invalid_syntax();
    any_digit = true;
    // Tests value * base + d against the maximum without computing it, as that could wrap. In base
    // 10, after 1844674407370955161 a digit 5 still fits and a 6 does not.
    if (value > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(d)) /
                    static_cast<unsigned>(base)) {
      // The loop goes on to check the remaining characters. The returned value means nothing from
      // here on, so callers must look at the flag first.
      overflow = true;
    } else {
      value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
  }
  // The first test catches "0x_", the second "1_".
  if (!any_digit || text.back() == '_') invalid_syntax();
  return value;
}

}  // namespace

std::int64_t parse_int64(std::string_view text, int base) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  bool overflow = false;
  std::uint64_t magnitude = parse_magnitude(text, base, overflow);
  constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int64_t>::max();
  // The negative side reaches one further: 9223372036854775808 is accepted only after a "-".
  if (overflow || magnitude > kMaxPositive + (negative ? 1 : 0)) {
    throw StrConvError("value out of range");
  }
  // Negated while unsigned, because the magnitude 2^63 has no positive signed form to negate.
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

std::uint64_t parse_uint64(std::string_view text, int base) {
  bool overflow = false;
  std::uint64_t value = parse_magnitude(text, base, overflow);
  if (overflow) throw StrConvError("value out of range");
  return value;
}

}  // namespace core
