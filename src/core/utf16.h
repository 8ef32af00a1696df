// UTF-16 views of UTF-8 text.
//
// Several behaviours of the program count, index or order text in UTF-16 code units
// (columns, widths, sorting, offsets of the 16-bit regular-expression library). This is the
// one place that converts; nobody re-derives it inline.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace core::utf16 {

// The UTF-16 form of UTF-8 text; ill-formed input bytes become U+FFFD.
std::u16string from_utf8(std::string_view text);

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

}  // namespace core::utf16
