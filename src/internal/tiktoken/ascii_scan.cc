/*
 * Tries the pattern's alternatives in order at one start position, and the first that matches
 * returns the end of its piece, so each later branch relies on the earlier ones having failed. A
 * table of 128 classes tells what each unit is. Where a unit beyond ASCII could decide or lengthen
 * the match, the scan gives up instead of returning an end.
 */
#include "internal/tiktoken/ascii_scan.h"

#include <array>
#include <cstdint>

namespace tavik::internal::tiktoken {

namespace {

enum Class : std::uint8_t { kOther, kLetter, kDigit, kSpace };

constexpr std::array<Class, 128> make_classes() {
  std::array<Class, 128> classes{};
  for (auto& c : classes) c = kOther;
  for (char c = 'a'; c <= 'z'; ++c) classes[static_cast<std::size_t>(c)] = kLetter;
  for (char c = 'A'; c <= 'Z'; ++c) classes[static_cast<std::size_t>(c)] = kLetter;
  for (char c = '0'; c <= '9'; ++c) classes[static_cast<std::size_t>(c)] = kDigit;
  for (char c : {'\t', '\n', '\v', '\f', '\r', ' '}) classes[static_cast<std::size_t>(c)] = kSpace;
  return classes;
}

constexpr std::array<Class, 128> kClasses = make_classes();

bool is_ascii(char16_t u) {
  return u < 0x80;
}

// The range test must come first, since kClasses has 128 entries; a unit beyond ASCII is in no
// class, not even kOther.
bool is(char16_t u, Class c) {
  return is_ascii(u) && kClasses[u] == c;
}

// \s without Unicode mode is exactly these six, whatever the unit.
bool is_space(char16_t u) {
  return is(u, kSpace);
}

bool is_newline(char16_t u) {
  return u == u'\r' || u == u'\n';
}

char16_t lower(char16_t u) {
  return is(u, kLetter) ? (u | 0x20) : u;
}

// The end of the run of letters from `i`; a run that stops at a unit beyond ASCII (perhaps a
// letter) needs the library.
std::size_t letters_end(std::u16string_view t, std::size_t i) {
  while (i < t.size() && is(t[i], kLetter)) ++i;
  return i < t.size() && !is_ascii(t[i]) ? kNeedsLibrary : i;
}

}  // namespace

std::size_t ascii_piece_end(std::u16string_view t, std::size_t p) {
  const std::size_t n = t.size();
  const char16_t c = t[p];
  if (!is_ascii(c)) return kNeedsLibrary;
  const Class k = kClasses[c];

  // '(?i:[sdmt]|ll|ve|re)
  if (c == u'\'' && p + 1 < n) {
    if (!is_ascii(t[p + 1])) return kNeedsLibrary;
    const char16_t a = lower(t[p + 1]);
    if (a == u's' || a == u'd' || a == u'm' || a == u't') return p + 2;
    if (p + 2 < n && (a == u'l' || a == u'v' || a == u'r')) {
      if (!is_ascii(t[p + 2])) return kNeedsLibrary;
      const char16_t b = lower(t[p + 2]);
      if ((a == u'l' && b == u'l') || (a != u'l' && b == u'e')) return p + 3;
    }
  }

  // [^\r\n\p{L}\p{N}]?+\p{L}++
  if (k == kLetter) return letters_end(t, p);
  // Other than digits and line breaks, one non-letter may lead the letters: " world" is one piece.
  if (k != kDigit && !is_newline(c) && p + 1 < n) {
    if (!is_ascii(t[p + 1])) return kNeedsLibrary;
    if (is(t[p + 1], kLetter)) return letters_end(t, p + 1);
  }

  // \p{N}{1,3}+
  if (k == kDigit) {
    std::size_t i = p;
    // A fourth digit is never looked at: "1234567" ends at 3.
    while (i < n && i < p + 3) {
      if (!is_ascii(t[i])) return kNeedsLibrary;
      if (!is(t[i], kDigit)) break;
      ++i;
    }
    return i;
  }

  //  ?[^\s\p{L}\p{N}]++[\r\n]*+
  std::size_t i = c == u' ' ? p + 1 : p;
  if (i < n && !is_ascii(t[i])) return kNeedsLibrary;
  if (i < n && is(t[i], kOther)) {
    while (i < n && is(t[i], kOther)) ++i;
    if (i < n && !is_ascii(t[i])) return kNeedsLibrary;
    while (i < n && is_newline(t[i])) ++i;
    return i;
  }

  // Only white space is left: \s++$ | \s*[\r\n] | \s+(?!\S) | \s
  std::size_t q = p;
  while (q < n && is_space(t[q])) ++q;
  // \s holds nothing beyond ASCII, so such a unit at q simply ends the run.
  if (q == n) return n;
  for (std::size_t j = q; j > p; --j) {
    if (is_newline(t[j - 1])) return j;
  }
  // The last space is left to lead the next piece: "Hello  World" gives " " and then " World".
  if (q - p >= 2) return q - 1;
  return p + 1;
}

}  // namespace tavik::internal::tiktoken
