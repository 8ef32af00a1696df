// Operations on code-point range lists (see tables.h): normalising, complementing,
// case-folding and searching. None of them keeps state or changes its argument.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "regexp/internal/unicode/tables.h"

namespace regexp::internal::unicode {

// A new normalised list holding the same code points; touching pairs merge.
Ranges simplify_char_ranges(std::span<const int32_t> ranges);

// The normalised list of every code point from 0 to 0x10FFFF not in `ranges`. Surrogates
// count as ordinary members of the universe.
Ranges compute_char_class_complement(std::span<const int32_t> ranges);

// A new normalised list that adds to `ranges` every case variant of its code points. The
// work is proportional to the number of pairs plus the case-folding entries they cover.
Ranges case_insensitive_char_class(std::span<const int32_t> ranges);

// Whether `c` lies in the normalised list `ranges` (binary search).
bool char_in_ranges(int32_t c, std::span<const int32_t> ranges);

// Whether `c` is an ASCII letter, an ASCII digit or "_".
inline bool is_word_char(int32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// is_word_char of the code point that begins at code-unit index `i` of `input`; false when
// `i` is -1 or the length, or when the unit there begins no valid code point.
bool is_word_char_at(std::u16string_view input, int64_t i);

}  // namespace regexp::internal::unicode
