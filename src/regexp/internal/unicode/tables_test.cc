/*
 * Checks the character data against rules it must satisfy as well as against single samples. Range
 * lists must be normalised, hand-written negations must equal the computed complement, the basic
 * categories must cover each code point once, and the aggregates must equal the union of their
 * members. The alias and case-folding tests then check that every link leads to an existing entry.
 * Two small helpers do the structural work, and the operations from ranges.h serve as the
 * independent calculation.
 */
#include "regexp/internal/unicode/tables.h"

#include <gtest/gtest.h>

#include "regexp/internal/unicode/ranges.h"

namespace regexp::internal::unicode {
namespace {

// Accepts an empty list. The loop visits whole pairs only, so an odd length is left for the final
// return to reject.
bool normalised(const Ranges& r) {
  for (std::size_t i = 0; i + 1 < r.size(); i += 2) {
    if (r[i] > r[i + 1] || r[i] < 0 || r[i + 1] > kMaxCodePoint) return false;
    // A low must be at least the previous high plus 2: after 1-3 the next pair may start at 5,
    // because 4 would touch and should have been merged.
    if (i >= 2 && r[i] < r[i - 1] + 2) return false;
  }
  return r.size() % 2 == 0;
}

// Both ends are inclusive, hence the + 1: 30-39 counts as 10. Expects whole pairs, and overlapping
// ones would be counted twice.
int64_t count(const Ranges& r) {
  int64_t n = 0;
  for (std::size_t i = 0; i < r.size(); i += 2) n += r[i + 1] - r[i] + 1;
  return n;
}

// The negated classes are separate literal lists, so an edit to one side without the other fails
// here.
TEST(FixedClasses, NormalisedAndComplementary) {
  struct Case {
    int line;
    const SharedRanges& ranges;
    const SharedRanges& complement;
  };
  const Case cases[] = {
      {__LINE__, ranges_is_digit(), ranges_is_not_digit()},
      {__LINE__, ranges_is_word(), ranges_is_not_word()},
      {__LINE__, ranges_is_white_space_or_line_terminator(),
       ranges_is_not_white_space_or_line_terminator()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_TRUE(normalised(*c.ranges));
    EXPECT_EQ(compute_char_class_complement(*c.ranges), *c.complement);
  }
  EXPECT_EQ(*ranges_any(), (Ranges{0, 0x10FFFF}));
  // Only the line feed is left out of this class, so its complement is the single pair A-A.
  EXPECT_EQ(compute_char_class_complement(*ranges_any_not_new_line()), (Ranges{0xA, 0xA}));
  // U+0085 is not white space in this table, although U+FEFF is.
  EXPECT_FALSE(char_in_ranges(0x85, *ranges_is_white_space_or_line_terminator()));
  EXPECT_TRUE(char_in_ranges(0xFEFF, *ranges_is_white_space_or_line_terminator()));
}

TEST(GeneralCategory, SizesAndPartition) {
  const auto& gc = general_category_ranges();
  // Fatal on a mismatch, because the rest of the test looks categories up by name.
  ASSERT_EQ(gc.size(), 38u);
  int64_t basic = 0;
  for (const auto& [name, ranges] : gc) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(normalised(*ranges));
    // LC is skipped because it is the union of Lu, Ll and Lt, which are already counted;
    // one-letter names are aggregates as well.
    if (name.size() == 2 && name != "LC") basic += count(*ranges);
  }
  // The 30 two-letter categories other than LC partition the code-point universe.
  EXPECT_EQ(basic, 0x110000);
  // Lists the parts of each aggregate by short name. Every part must exist in the map, since at()
  // throws on an unknown key.
  const struct {
    const char* aggregate;
    std::vector<const char*> members;
  } aggregates[] = {
      {"L", {"Lu", "Ll", "Lt", "Lm", "Lo"}},
      {"LC", {"Lu", "Ll", "Lt"}},
      {"M", {"Mn", "Mc", "Me"}},
      {"N", {"Nd", "Nl", "No"}},
      {"P", {"Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po"}},
      {"S", {"Sm", "Sc", "Sk", "So"}},
      {"Z", {"Zs", "Zl", "Zp"}},
      {"C", {"Cc", "Cf", "Cs", "Co", "Cn"}},
  };
  for (const auto& a : aggregates) {
    SCOPED_TRACE(a.aggregate);
    Ranges all;
    // The lists are simply joined, so the result is out of order and may touch across categories;
    // simplify_char_ranges then brings it to the stored form.
    for (const char* m : a.members) all.insert(all.end(), gc.at(m)->begin(), gc.at(m)->end());
    EXPECT_EQ(simplify_char_ranges(all), *gc.at(a.aggregate));
  }
}

TEST(GeneralCategory, Samples) {
  struct Case {
    int line;
    const char* category;
    int32_t code_point;
    bool in;
  };
  // Includes code points from both ends of the range and a few added in Unicode 16.0, which would
  // be Cn in older data.
  const Case cases[] = {
      {__LINE__, "Lu", 'A', true},
      {__LINE__, "Lu", 'a', false},
      {__LINE__, "Ll", 0x3C3, true},    // σ
      {__LINE__, "Lt", 0x1C5, true},    // ǅ
      {__LINE__, "Lo", 0x4E00, true},   // CJK
      {__LINE__, "Nd", 0x663, true},    // Arabic-Indic three
      {__LINE__, "Nd", 0x1FBF0, true},  // segmented digit zero
      {__LINE__, "Cs", 0xD800, true},
      {__LINE__, "Co", 0xE000, true},
      {__LINE__, "Cn", 0x10FFFE, true},
      {__LINE__, "Cn", 0x10FFFF, true},
      {__LINE__, "Zs", ' ', true},
      {__LINE__, "Zl", 0x2028, true},
      {__LINE__, "Sc", '$', true},
      {__LINE__, "Mn", 0x301, true},
      {__LINE__, "So", 0x1F600, true},
      {__LINE__, "Lu", 0x1C89, true},  // new in 16.0: CYRILLIC CAPITAL LETTER TJE
      {__LINE__, "Cn", 0x1C89, false},
      {__LINE__, "Lo", 0x105C0, true},  // new in 16.0: Todhri
  };
  const auto& gc = general_category_ranges();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(char_in_ranges(c.code_point, *gc.at(c.category)), c.in);
  }
}

TEST(GeneralCategory, Aliases) {
  const auto& aliases = general_category_property_value_alises();
  ASSERT_EQ(aliases.size(), 80u);
  for (const auto& [alias, name] : aliases) {
    SCOPED_TRACE(alias);
    // Every alias must lead to a category that exists, or a lookup in two steps would accept the
    // name and then find no ranges.
    EXPECT_EQ(general_category_ranges().count(name), 1u);
  }
  struct Case {
    int line;
    const char* name;
    const char* short_name;  // nullptr: not accepted
  };
  // The rejected rows show that matching is exact: other letter case, script names and the "gc="
  // prefix are not accepted.
  const Case cases[] = {
      {__LINE__, "Lu", "Lu"},
      {__LINE__, "Uppercase_Letter", "Lu"},
      {__LINE__, "punct", "P"},
      {__LINE__, "Combining_Mark", "M"},
      {__LINE__, "cntrl", "Cc"},
      {__LINE__, "digit", "Nd"},
      {__LINE__, "Letter", "L"},
      {__LINE__, "lu", nullptr},
      {__LINE__, "uppercase_letter", nullptr},
      {__LINE__, "Greek", nullptr},
      {__LINE__, "gc=Lu", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto it = aliases.find(c.name);
    if (c.short_name == nullptr) {
      EXPECT_EQ(it, aliases.end());
    } else {
      // Fatal, so that the end iterator is not dereferenced below.
      ASSERT_NE(it, aliases.end());
      EXPECT_EQ(it->second, c.short_name);
    }
  }
}

TEST(CaseFolding, CyclesAndSize) {
  const CaseFolding& f = case_folding();
  // The next lines read the first and last key, so the size is settled before any index is used.
  ASSERT_EQ(f.size(), 2938u);
  EXPECT_EQ(f.key(0), 0x41);
  EXPECT_EQ(f.key(f.size() - 1), 0x1E943);
  struct Case {
    int line;
    std::vector<int32_t> cycle;
  };
  // Members appear in the order that next visits them, starting with the lowest: 4B leads to 212A,
  // then to 6B, then back to 4B.
  const Case cases[] = {
      {__LINE__, {'A', 'a'}},         {__LINE__, {'K', 0x212A, 'k'}},
      {__LINE__, {'S', 0x17F, 's'}},  {__LINE__, {0x3A3, 0x3C2, 0x3C3}},  // Σ ς σ
      {__LINE__, {0x1E921, 0x1E943}},                                     // Adlam
      {__LINE__, {0x1C89, 0x1C8A}},                                       // new in 16.0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    for (std::size_t i = 0; i < c.cycle.size(); ++i) {
      // The remainder wraps the last member to the first, which checks that the cycle closes: with
      // three members, index 2 expects member 0.
      EXPECT_EQ(f.next(c.cycle[i]), c.cycle[(i + 1) % c.cycle.size()]);
    }
  }
  EXPECT_EQ(f.next('1'), -1);
  EXPECT_EQ(f.next(0x10FFFF), -1);
  // Every entry lies on a cycle that returns to it.
  for (std::size_t k = 0; k < f.size(); ++k) {
    const int32_t c = f.key(k);
    int32_t m = f.next(c);
    int steps = 1;
    // The limit of 10 ends the walk when a chain never comes back to c, for example after a -1,
    // which stays -1. The assertion below then fails instead of the test hanging.
    while (m != c && steps < 10) {
      m = f.next(m);
      ++steps;
    }
    ASSERT_EQ(m, c) << c;
  }
}

}  // namespace
}  // namespace regexp::internal::unicode
