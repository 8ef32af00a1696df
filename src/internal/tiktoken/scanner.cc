#include "internal/tiktoken/scanner.h"

#include <optional>
#include <string>

#include "internal/pcre2/code.h"

namespace tavik::internal::tiktoken {

namespace {

// Every code unit once, in order.
std::u16string all_units() {
  std::u16string units(65536, u'\0');
  for (std::size_t u = 0; u < units.size(); ++u) units[u] = static_cast<char16_t>(u);
  return units;
}

// Calls mark(u) for every unit that `pattern`, a pattern of one unit, matches.
template <class Mark>
void for_each_match(std::u16string_view units, std::u16string_view pattern, Mark mark) {
  pcre2::Matches walk = pcre2::compile(pattern).matches(units);
  while (const std::optional<pcre2::Match> m = walk.next()) {
    mark(static_cast<std::size_t>(m->offsets()[0]));
  }
}

bool is_newline(char16_t u) {
  return u == u'\r' || u == u'\n';
}

}  // namespace

const Scanner& Scanner::shared() {
  static const Scanner scanner;
  return scanner;
}

Scanner::Scanner() {
  classes_.fill(kOther);
  folds_.fill(0);
  const std::u16string units = all_units();
  // No unit is two of these to the pattern; should the data ever say otherwise, the order
  // below is the order of the pattern's own tests.
  for_each_match(units, u"\\s", [&](std::size_t u) { classes_[u] = kSpace; });
  for_each_match(units, u"\\p{N}", [&](std::size_t u) { classes_[u] = kNumber; });
  for_each_match(units, u"\\p{L}", [&](std::size_t u) { classes_[u] = kLetter; });
  for (const char letter : std::string_view("sdmtlvre")) {
    const std::u16string pattern =
        u"(?i:" + std::u16string(1, static_cast<char16_t>(letter)) + u")";
    for_each_match(units, pattern, [&](std::size_t u) { folds_[u] = letter; });
  }
}

std::size_t Scanner::letters_end(std::u16string_view t, std::size_t i) const {
  while (is(t, i, kLetter)) ++i;
  return i;
}

std::size_t Scanner::piece_end(std::u16string_view t, std::size_t p) const {
  const std::size_t n = t.size();
  const char16_t c = t[p];
  const Class k = class_of(c);

  // '(?i:[sdmt]|ll|ve|re)
  if (c == u'\'' && p + 1 < n) {
    const char a = folds_[t[p + 1]];
    if (a == 's' || a == 'd' || a == 'm' || a == 't') return p + 2;
    if (p + 2 < n && (a == 'l' || a == 'v' || a == 'r')) {
      const char b = folds_[t[p + 2]];
      if ((a == 'l' && b == 'l') || (a != 'l' && b == 'e')) return p + 3;
    }
  }

  // [^\r\n\p{L}\p{N}]?+\p{L}++
  if (k == kLetter) return letters_end(t, p);
  if (k != kNumber && !is_newline(c) && is(t, p + 1, kLetter)) return letters_end(t, p + 1);

  // \p{N}{1,3}+
  if (k == kNumber) {
    std::size_t i = p + 1;
    while (i < p + 3 && is(t, i, kNumber)) ++i;
    return i;
  }

  //  ?[^\s\p{L}\p{N}]++[\r\n]*+
  std::size_t i = c == u' ' ? p + 1 : p;
  if (is(t, i, kOther)) {
    while (is(t, i, kOther)) ++i;
    while (i < n && is_newline(t[i])) ++i;
    return i;
  }

  // Only white space is left: \s++$ | \s*[\r\n] | \s+(?!\S) | \s
  std::size_t q = p;
  while (is(t, q, kSpace)) ++q;
  if (q == n) return n;
  for (std::size_t j = q; j > p; --j) {
    if (is_newline(t[j - 1])) return j;
  }
  if (q - p >= 2) return q - 1;
  return p + 1;
}

}  // namespace tavik::internal::tiktoken
