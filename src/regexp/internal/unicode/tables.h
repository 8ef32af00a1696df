// The character data of the regular-expression engine: the fixed classes behind ".", \d, \w,
// \s and their negations, the General_Category range lists of Unicode 16.0.0 behind \p{...},
// the General_Category property-name aliases, and the simple case-folding cycles.
//
// Every table is built once, on first use, and never changed afterwards; range lists are
// normalised (sorted, neither overlapping nor touching) and handed out as shared pointers so
// that character classes built from them share rather than copy them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace regexp::internal::unicode {

// A flat list of code points read in pairs (low, high), both inclusive.
using Ranges = std::vector<int32_t>;
using SharedRanges = std::shared_ptr<const Ranges>;

inline constexpr int32_t kMaxCodePoint = 0x10FFFF;

const SharedRanges& ranges_any();
const SharedRanges& ranges_any_not_new_line();
const SharedRanges& ranges_is_digit();
const SharedRanges& ranges_is_not_digit();
const SharedRanges& ranges_is_word();
const SharedRanges& ranges_is_not_word();
const SharedRanges& ranges_is_white_space_or_line_terminator();
const SharedRanges& ranges_is_not_white_space_or_line_terminator();

// The 38 short General_Category names to the code points of each category.
const std::map<std::string, SharedRanges, std::less<>>& general_category_ranges();

// Every accepted property name (short, long and further aliases; 80 entries) to its short
// name. Lookup is exact and case-sensitive.
const std::map<std::string, std::string, std::less<>>& general_category_property_value_alises();

// The simple case-folding classes of two or more members, each stored as a cycle: following
// `next` from any member visits the whole class and returns to it.
class CaseFolding {
 public:
  // The member after `c` in its cycle, or -1 when `c` has no case variants.
  int32_t next(int32_t c) const;

  // The code points that have case variants, ascending, from index `first_at_or_above(lo)`.
  int32_t key(std::size_t index) const;
  std::size_t first_at_or_above(int32_t lo) const;

  std::size_t size() const;

  // The lowest and highest code point that has case variants.
  static constexpr int32_t kLow = 0x41;
  static constexpr int32_t kHigh = 0x1E943;
};

const CaseFolding& case_folding();

}  // namespace regexp::internal::unicode
