// UTF-16 views of UTF-8 text.
//
// Several behaviours of the program count, index or order text in UTF-16 code units
// (columns, widths, sorting, offsets of the 16-bit regular-expression library). This is the
// one place that converts; nobody re-derives it inline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace core::utf16 {

// The UTF-16 form of UTF-8 text; ill-formed input bytes become U+FFFD.
std::u16string from_utf8(std::string_view text);

// The same into `out`, replacing its contents and reusing its storage: for callers that
// convert many short texts (lines) one after another.
void from_utf8(std::string_view text, std::u16string& out);

// The UTF-8 form of UTF-16 code units; a lone surrogate becomes U+FFFD.
std::string to_utf8(std::u16string_view units);

// The number of UTF-16 code units of UTF-8 text (what from_utf8(text).size() would be).
std::size_t length(std::string_view text);

// Compares two UTF-8 texts by their UTF-16 code units: negative, 0 or positive. Differs from
// byte order only where a code point above U+FFFF meets one in U+E000..U+FFFF.
int compare(std::string_view a, std::string_view b);

// The byte offset in UTF-8 `text` of UTF-16 index `index` (clamped to the end). An index that
// falls between the two halves of a surrogate pair maps to the start of that code point.
std::size_t byte_offset(std::string_view text, std::size_t index);

// One code point read from UTF-16 code units: its value and the number of units it takes.
struct CodePointAt {
  int32_t value;  // -1 when the units at the index begin no code point
  int width;      // 2 for a surrogate pair, 1 otherwise, 0 at the end
};

// The code point that begins at index `i` of `units`. A low surrogate, or a high surrogate not
// followed by a low one, begins no code point (value -1, width 1); at or past the end the
// value is -1 and the width 0. Inline because matchers call it once per code unit.
inline CodePointAt code_point_at(std::u16string_view units, std::size_t i) {
  if (i >= units.size()) return {-1, 0};
  const char16_t u = units[i];
  if (u < 0xD800 || u > 0xDFFF) return {u, 1};
  if (u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
    return {0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00), 2};
  }
  return {-1, 1};
}

}  // namespace core::utf16
