/*
 * Splits text into the pieces of the cl100k_base pattern by table lookups and short scans. The
 * constructor runs one-unit patterns over a string of all 65,536 code units and records each
 * unit's class and contraction letter; shared() does this once. Both piece_end overloads then try
 * the pattern's alternatives in order and return at the first that fits, one stepping by UTF-16
 * unit, the other by UTF-8 character through unit_at. Their branches must stay in step, or the two
 * forms of a text would be split differently.
 */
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
    // units[u] equals u, so the offset of a match is the unit's own value.
    mark(static_cast<std::size_t>(m->offsets()[0]));
  }
}

bool is_newline(char16_t u) {
  return u == u'\r' || u == u'\n';
}

}  // namespace

const Scanner& Scanner::shared() {
  // A local static is initialised once even when threads race here; if the constructor throws, the
  // next call tries again.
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
    // In "'same" this ends the piece after "'s" and leaves "ame". In "'la" no contraction fits,
    // and the apostrophe goes on to lead the letter run below.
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
    // "12345" gives "123" and then "45".
    std::size_t i = p + 1;
    while (i < p + 3 && is(t, i, kNumber)) ++i;
    return i;
  }

  //  ?[^\s\p{L}\p{N}]++[\r\n]*+
  std::size_t i = c == u' ' ? p + 1 : p;
  // A leading space belongs to the run only if a unit of class kOther follows it; " !\n\n" is one
  // piece.
  if (is(t, i, kOther)) {
    while (is(t, i, kOther)) ++i;
    while (i < n && is_newline(t[i])) ++i;
    return i;
  }

  // Only white space is left: \s++$ | \s*[\r\n] | \s+(?!\S) | \s
  std::size_t q = p;
  while (is(t, q, kSpace)) ++q;
  if (q == n) return n;
  // For "  \n  x" the piece ends just after the line feed, at 3. The next call sees two spaces and
  // takes one, which leaves " x" together.
  for (std::size_t j = q; j > p; --j) {
    if (is_newline(t[j - 1])) return j;
  }
  if (q - p >= 2) return q - 1;
  return p + 1;
}

Scanner::Unit Scanner::unit_at(std::string_view t, std::size_t i) const {
  // The end of the text has class kOther but size 0, so a loop over kOther must test the size or
  // it would never finish.
  if (i >= t.size()) return {kOther, 0, 0, true};
  const auto b = static_cast<unsigned char>(t[i]);
  char32_t cp;
  std::size_t size;
  if (b < 0x80) {
    cp = b;
    size = 1;
  } else if (b < 0xE0) {
    // Well-formed input guarantees the continuation bytes read here. C3 A9 gives 3 << 6 | 0x29 =
    // 0xE9.
    cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(t[i + 1]) & 0x3Fu);
    size = 2;
  } else if (b < 0xF0) {
    cp = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(t[i + 1]) & 0x3Fu) << 6) |
         (static_cast<unsigned char>(t[i + 2]) & 0x3Fu);
    size = 3;
  } else {
    return {kOther, 0, 4, false};
  }
  return {classes_[cp], folds_[cp], size, true};
}

std::size_t Scanner::piece_end(std::string_view t, std::size_t p) const {
  const std::size_t n = t.size();
  const Unit u = unit_at(t, p);
  const char c = t[p];
  const auto letters_from = [&](std::size_t i) {
    for (Unit next = unit_at(t, i); next.size > 0 && next.k == kLetter; next = unit_at(t, i)) {
      i += next.size;
    }
    return i;
  };

  // '(?i:[sdmt]|ll|ve|re)
  if (c == '\'' && p + 1 < n) {
    const Unit first = unit_at(t, p + 1);
    const char a = first.fold;
    if (a == 's' || a == 'd' || a == 'm' || a == 't') return p + 1 + first.size;
    const std::size_t second_at = p + 1 + first.size;
    if (second_at < n && (a == 'l' || a == 'v' || a == 'r')) {
      const Unit second = unit_at(t, second_at);
      const char b = second.fold;
      if ((a == 'l' && b == 'l') || (a != 'l' && b == 'e')) return second_at + second.size;
    }
  }

  // [^\r\n\p{L}\p{N}]?+\p{L}++
  if (u.k == kLetter) return letters_from(p);
  // A character above U+FFFF is two units, and the pattern's optional lead takes just one, so it
  // cannot join the letters after it: an emoji at p followed by "a" ends its piece before the "a".
  if (u.single && u.k != kNumber && !is_newline(static_cast<char16_t>(c)) &&
      unit_at(t, p + u.size).k == kLetter && unit_at(t, p + u.size).size > 0) {
    return letters_from(p + u.size);
  }

  // \p{N}{1,3}+
  if (u.k == kNumber) {
    std::size_t i = p + u.size;
    // At most two more digits, counted in characters whatever their length in bytes.
    for (int more = 0; more < 2; ++more) {
      const Unit next = unit_at(t, i);
      if (next.size == 0 || next.k != kNumber) break;
      i += next.size;
    }
    return i;
  }

  //  ?[^\s\p{L}\p{N}]++[\r\n]*+
  std::size_t i = c == ' ' ? p + 1 : p;
  if (unit_at(t, i).size > 0 && unit_at(t, i).k == kOther) {
    for (Unit next = unit_at(t, i); next.size > 0 && next.k == kOther; next = unit_at(t, i)) {
      i += next.size;
    }
    while (i < n && (t[i] == '\r' || t[i] == '\n')) ++i;
    return i;
  }

  // Only white space is left: \s++$ | \s*[\r\n] | \s+(?!\S) | \s
  std::size_t q = p;
  std::size_t last = p;  // where the run's last character starts
  std::size_t units = 0;
  for (Unit next = unit_at(t, q); next.size > 0 && next.k == kSpace; next = unit_at(t, q)) {
    last = q;
    q += next.size;
    ++units;
  }
  if (q == n) return n;
  // A line feed or carriage return byte is a character of its own, never inside another.
  for (std::size_t j = q; j > p; --j) {
    if (t[j - 1] == '\r' || t[j - 1] == '\n') return j;
  }
  // The run's last space is left for the next piece. `last` marks its start, because q - 1 could
  // fall inside a space of several bytes.
  if (units >= 2) return last;
  return p + u.size;
}

}  // namespace tavik::internal::tiktoken
