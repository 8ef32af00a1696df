/*
 * Implements set operations on flat lists of inclusive code-point pairs. Sorting and merging is
 * the common base: the complement normalises its input first, and case folding normalises its
 * output last. The binary search does neither and relies on receiving a normalised list.
 */
#include "regexp/internal/unicode/ranges.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/utf16.h"

namespace regexp::internal::unicode {

Ranges simplify_char_ranges(std::span<const int32_t> ranges) {
  std::vector<std::pair<int32_t, int32_t>> pairs;
  pairs.reserve(ranges.size() / 2);
  // Writing the test as i + 1 < size avoids unsigned wrap-around on an empty list and skips a
  // trailing unpaired value.
  for (std::size_t i = 0; i + 1 < ranges.size(); i += 2)
    pairs.emplace_back(ranges[i], ranges[i + 1]);
  std::sort(pairs.begin(), pairs.end());
  Ranges out;
  if (pairs.empty()) return out;
  // 64-bit, so that high + 1 below cannot overflow even for the largest int32_t.
  int64_t low = pairs[0].first, high = pairs[0].second;
  for (std::size_t i = 1; i < pairs.size(); ++i) {
    // The + 1 merges touching pairs: 1-3 and 4-6 become 1-6, but 1-3 and 5-6 stay apart.
    if (pairs[i].first <= high + 1) {
      high = std::max<int64_t>(high, pairs[i].second);
    } else {
      out.push_back(static_cast<int32_t>(low));
      out.push_back(static_cast<int32_t>(high));
      low = pairs[i].first;
      high = pairs[i].second;
    }
  }
  out.push_back(static_cast<int32_t>(low));
  out.push_back(static_cast<int32_t>(high));
  return out;
}

Ranges compute_char_class_complement(std::span<const int32_t> ranges) {
  const Ranges simple = simplify_char_ranges(ranges);
  Ranges out;
  if (simple.empty()) return {0, kMaxCodePoint};
  if (simple.front() > 0) {
    out.push_back(0);
    out.push_back(simple.front() - 1);
  }
  // Emits the gap between neighbouring pairs. Normalised pairs never touch, so a gap holds at
  // least one code point: 0-40 and 5B-10FFFF leave 41-5A.
  for (std::size_t i = 2; i < simple.size(); i += 2) {
    out.push_back(simple[i - 1] + 1);
    out.push_back(simple[i] - 1);
  }
  if (simple.back() < kMaxCodePoint) {
    out.push_back(simple.back() + 1);
    out.push_back(kMaxCodePoint);
  }
  return out;
}

Ranges case_insensitive_char_class(std::span<const int32_t> ranges) {
  constexpr int32_t kLow = CaseFolding::kLow, kHigh = CaseFolding::kHigh;
  const CaseFolding& folding = case_folding();
  Ranges out;
  for (std::size_t i = 0; i + 1 < ranges.size(); i += 2) {
    int32_t low = ranges[i], high = ranges[i + 1];
    // The pair itself is always kept; only its members with case variants add anything, so
    // walk the folding keys inside it rather than every code point of a wide span.
    out.push_back(low);
    out.push_back(high);
    // A pair that covers the whole folding span already contains every variant, and one outside it
    // has none.
    if ((low <= kLow && high >= kHigh) || high < kLow || low > kHigh) continue;
    low = std::max(low, kLow);
    high = std::min(high, kHigh);
    for (std::size_t k = folding.first_at_or_above(low); k < folding.size(); ++k) {
      const int32_t c = folding.key(k);
      if (c > high) break;
      // Follows the cycle until it returns to c: 6B adds 4B and 212A.
      for (int32_t m = folding.next(c); m != -1 && m != c; m = folding.next(m)) {
        out.push_back(m);
        out.push_back(m);
      }
    }
  }
  return simplify_char_ranges(out);
}

bool char_in_ranges(int32_t c, std::span<const int32_t> ranges) {
  // Signed, so an empty list starts with hi = -1 and skips the loop.
  int64_t lo = 0, hi = static_cast<int64_t>(ranges.size() / 2) - 1;
  while (lo <= hi) {
    const int64_t mid = (lo + hi) / 2;
    if (c < ranges[2 * mid]) {
      hi = mid - 1;
    } else if (c <= ranges[2 * mid + 1]) {
      return true;
    } else {
      lo = mid + 1;
    }
  }
  return false;
}

bool is_word_char_at(std::u16string_view input, int64_t i) {
  if (i < 0 || static_cast<std::size_t>(i) >= input.size()) return false;
  const int32_t c = core::utf16::code_point_at(input, static_cast<std::size_t>(i)).value;
  return c >= 0 && is_word_char(c);
}

}  // namespace regexp::internal::unicode
