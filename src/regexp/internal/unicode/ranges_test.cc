/*
 * Runs the range operations on small literal lists and compares the exact output, so order and
 * merging are checked along with membership. The case-folding rows also depend on the Unicode
 * tables, because the operation takes its variants from there.
 */
#include "regexp/internal/unicode/ranges.h"

#include <gtest/gtest.h>

namespace regexp::internal::unicode {
namespace {

TEST(Ranges, Simplify) {
  struct Case {
    int line;
    Ranges in, out;
  };
  // The first row needs sorting as well as merging: 1-3, 4-4 and 5-9 touch and become 1-9, while
  // 20-25 and 22-30 overlap and become 20-30.
  const Case cases[] = {
      {__LINE__, {5, 9, 1, 3, 4, 4, 20, 25, 22, 30}, {1, 9, 20, 30}},
      {__LINE__, {}, {}},
      {__LINE__, {1, 3, 4, 6}, {1, 6}},
      {__LINE__, {1, 3, 5, 6}, {1, 3, 5, 6}},
      {__LINE__, {0, 0x10FFFF, 7, 8}, {0, 0x10FFFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(simplify_char_ranges(c.in), c.out);
  }
}

TEST(Ranges, Complement) {
  struct Case {
    int line;
    Ranges in, out;
  };
  // The last row is the third one reversed and given out of order, which shows that input need not
  // be normalised.
  const Case cases[] = {
      {__LINE__, {}, {0, 0x10FFFF}},
      {__LINE__, {0, 0x10FFFF}, {}},
      {__LINE__, {0x41, 0x5A}, {0, 0x40, 0x5B, 0x10FFFF}},
      {__LINE__, {0x5B, 0x10FFFF, 0, 0x40}, {0x41, 0x5A}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(compute_char_class_complement(c.in), c.out);
  }
}

TEST(Ranges, CaseInsensitive) {
  struct Case {
    int line;
    Ranges in, out;
  };
  // Folding can reach far outside the input: 6B brings in 212A, and 73 brings in 17F. In the
  // capital sigma row the variants 3C2 and 3C3 touch and come back as one pair.
  const Case cases[] = {
      {__LINE__, {0x61, 0x61}, {0x41, 0x41, 0x61, 0x61}},
      {__LINE__, {0x6B, 0x6B}, {0x4B, 0x4B, 0x6B, 0x6B, 0x212A, 0x212A}},
      {__LINE__, {0x73, 0x73}, {0x53, 0x53, 0x73, 0x73, 0x17F, 0x17F}},
      {__LINE__, {0x3A3, 0x3A3}, {0x3A3, 0x3A3, 0x3C2, 0x3C3}},
      {__LINE__, {0, 0x10FFFF}, {0, 0x10FFFF}},
      {__LINE__, {0x30, 0x39}, {0x30, 0x39}},
      {__LINE__, {0x41, 0x5A}, {0x41, 0x5A, 0x61, 0x7A, 0x17F, 0x17F, 0x212A, 0x212A}},
      // A wide pair that only partly covers the folding span keeps its outside part.
      {__LINE__, {0x1E900, 0x10FFFF}, {0x1E900, 0x10FFFF}},
      {__LINE__, {0, 0x41}, {0, 0x41, 0x61, 0x61}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(case_insensitive_char_class(c.in), c.out);
  }
}

TEST(Ranges, CharInRanges) {
  struct Case {
    int line;
    Ranges ranges;
    int32_t c;
    bool in;
  };
  // Probes both ends of each pair and the values just outside them, where an off-by-one in the
  // search would show.
  const Case cases[] = {
      {__LINE__, {}, 0, false},
      {__LINE__, {}, 0x41, false},
      {__LINE__, {0x30, 0x39, 0x41, 0x5A}, 0x30, true},
      {__LINE__, {0x30, 0x39, 0x41, 0x5A}, 0x39, true},
      {__LINE__, {0x30, 0x39, 0x41, 0x5A}, 0x41, true},
      {__LINE__, {0x30, 0x39, 0x41, 0x5A}, 0x5A, true},
      {__LINE__, {0x30, 0x39, 0x41, 0x5A}, 0x2F, false},
      {__LINE__, {0x30, 0x39, 0x41, 0x5A}, 0x3A, false},
      {__LINE__, {0x30, 0x39, 0x41, 0x5A}, 0x5B, false},
      {__LINE__, {0x30, 0x39, 0x41, 0x5A}, 0x40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(char_in_ranges(c.c, c.ranges), c.in);
  }
}

TEST(Ranges, WordCharAt) {
  // Four code units: "_" at 0, "a" at 1, and one emoji stored as a surrogate pair at 2 and 3.
  const std::u16string text = u"_a\U0001F600";
  struct Case {
    int line;
    int64_t index;
    bool word;
  };
  const Case cases[] = {
      {__LINE__, -1, false}, {__LINE__, 0, true},  {__LINE__, 1, true},
      {__LINE__, 2, false},  {__LINE__, 3, false},  // the low surrogate
      {__LINE__, 4, false},                         // the length
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(is_word_char_at(text, c.index), c.word);
  }
  EXPECT_FALSE(is_word_char(0xE9));  // é: ASCII only
}

}  // namespace
}  // namespace regexp::internal::unicode
