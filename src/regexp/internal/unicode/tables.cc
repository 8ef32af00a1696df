/*
 * Holds the character data and the lookups into it. The fixed classes are short literal lists,
 * while the category, alias and case-folding data come from an included table. Accessors build
 * their object in a function-local static on first call and return a reference to that same object
 * afterwards, so callers can share the range lists by pointer. Case folding needs no construction
 * and searches the included array directly.
 */
#include "regexp/internal/unicode/tables.h"

#include <algorithm>
#include <iterator>

namespace regexp::internal::unicode {
namespace {

struct GeneralCategoryTable {
  const char* name;
  const int32_t* ranges;
  // The number of values, not of pairs; it is added to the pointer to find the end.
  std::size_t size;
};

struct PropertyAlias {
  const char* alias;
  const char* name;
};

// One step of a folding cycle. This and the two structs above must be declared before the include,
// whose arrays use them.
struct CaseFoldingEntry {
  int32_t from;
  int32_t next;
};

#include "third_party/unicode16/unicode_tables.inc"

SharedRanges make(std::initializer_list<int32_t> pairs) {
  return std::make_shared<const Ranges>(pairs);
}

}  // namespace

const SharedRanges& ranges_any() {
  static const SharedRanges r = make({0, 0x10FFFF});
  return r;
}

const SharedRanges& ranges_any_not_new_line() {
  static const SharedRanges r = make({0, 0x9, 0xB, 0x10FFFF});
  return r;
}

const SharedRanges& ranges_is_digit() {
  static const SharedRanges r = make({0x30, 0x39});
  return r;
}

const SharedRanges& ranges_is_not_digit() {
  static const SharedRanges r = make({0, 0x2F, 0x3A, 0x10FFFF});
  return r;
}

const SharedRanges& ranges_is_word() {
  static const SharedRanges r = make({0x30, 0x39, 0x41, 0x5A, 0x5F, 0x5F, 0x61, 0x7A});
  return r;
}

const SharedRanges& ranges_is_not_word() {
  static const SharedRanges r = make({0, 0x2F, 0x3A, 0x40, 0x5B, 0x5E, 0x60, 0x60, 0x7B, 0x10FFFF});
  return r;
}

const SharedRanges& ranges_is_white_space_or_line_terminator() {
  static const SharedRanges r =
      make({0x9,    0xD,    0x20,   0x20,   0xA0,   0xA0,   0x1680, 0x1680, 0x2000, 0x200A,
            0x2028, 0x2029, 0x202F, 0x202F, 0x205F, 0x205F, 0x3000, 0x3000, 0xFEFF, 0xFEFF});
  return r;
}

const SharedRanges& ranges_is_not_white_space_or_line_terminator() {
  static const SharedRanges r = make(
      {0,      0x8,    0xE,    0x1F,   0x21,   0x9F,   0xA1,   0x167F, 0x1681, 0x1FFF, 0x200B,
       0x2027, 0x202A, 0x202E, 0x2030, 0x205E, 0x2060, 0x2FFF, 0x3001, 0xFEFE, 0xFF00, 0x10FFFF});
  return r;
}

const std::map<std::string, SharedRanges, std::less<>>& general_category_ranges() {
  static const auto* map = [] {
    // Allocated once and never deleted, so references to the map stay valid even while other
    // static objects are being destroyed.
    auto* m = new std::map<std::string, SharedRanges, std::less<>>;
    for (const GeneralCategoryTable& t : kGeneralCategoryTables) {
      m->emplace(t.name, std::make_shared<const Ranges>(t.ranges, t.ranges + t.size));
    }
    return m;
  }();
  return *map;
}

const std::map<std::string, std::string, std::less<>>& general_category_property_value_alises() {
  static const auto* map = [] {
    auto* m = new std::map<std::string, std::string, std::less<>>;
    // emplace keeps the first entry if an alias occurs twice.
    for (const PropertyAlias& a : kGeneralCategoryAliases) m->emplace(a.alias, a.name);
    return m;
  }();
  return *map;
}

int32_t CaseFolding::next(int32_t c) const {
  // A quick exit for code points outside the span, before the binary search.
  if (c < kLow || c > kHigh) return -1;
  const auto* end = std::end(kCaseFolding);
  // Needs the array sorted by from. The search finds the first entry not below c, which may belong
  // to a larger code point, hence the equality test afterwards.
  const auto* it =
      std::lower_bound(std::begin(kCaseFolding), end, c,
                       [](const CaseFoldingEntry& e, int32_t v) { return e.from < v; });
  return it != end && it->from == c ? it->next : -1;
}

// The index is not checked; it must be below size().
int32_t CaseFolding::key(std::size_t index) const {
  return kCaseFolding[index].from;
}

// Returns size() when no key is that high, so a loop bounded by size() ends at once.
std::size_t CaseFolding::first_at_or_above(int32_t lo) const {
  const auto* it =
      std::lower_bound(std::begin(kCaseFolding), std::end(kCaseFolding), lo,
                       [](const CaseFoldingEntry& e, int32_t v) { return e.from < v; });
  return static_cast<std::size_t>(it - std::begin(kCaseFolding));
}

std::size_t CaseFolding::size() const {
  return std::size(kCaseFolding);
}

const CaseFolding& case_folding() {
  static const CaseFolding folding;
  return folding;
}

}  // namespace regexp::internal::unicode
