#include "internal/fuzzy/fuzzy.h"

#include <string>

#include <gtest/gtest.h>

namespace tavik::internal::fuzzy {
namespace {

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(FindMatch, Cases) {
  struct Case {
    int line;
    std::string content;
    std::string search;
    std::optional<FuzzyMatch> want;
  };
  const std::string six_lines = "x\n\n\n  foo\n    bar\nz";
  const Case cases[] = {
      // Exact occurrences, also in the middle of lines.
      {__LINE__, "abc", "bc", FuzzyMatch{1, 2, 0, 0}},
      {__LINE__, "a\nb\nc\n", "b\nc\n", FuzzyMatch{2, 4, 1, 3}},
      {__LINE__, "one\ntwo\nthree", "o\nth", FuzzyMatch{6, 4, 1, 2}},
      {__LINE__, "aXbXb", "Xb", FuzzyMatch{1, 2, 0, 0}},
      // An exact occurrence wins over an earlier line-by-line one.
      {__LINE__, "  foo\nx\nfoo", "foo", FuzzyMatch{2, 3, 0, 0}},
      {__LINE__, "  foo\n  bar\nfoo\nbar", "foo\nbar", FuzzyMatch{12, 7, 2, 3}},
      // Line by line: the region takes the blank lines in front of the first matching line.
      {__LINE__, six_lines, "foo\nbar", FuzzyMatch{2, 15, 1, 4}},
      {__LINE__, "  foo\n    bar", "foo\nbar", FuzzyMatch{0, 13, 0, 1}},
      {__LINE__, "\n\n  foo\n  bar\n\n", "foo\nbar", FuzzyMatch{0, 13, 0, 3}},
      // Carriage returns are trimmed for the comparison and stay inside the region.
      {__LINE__, "a\r\n  foo\r\n  bar\r\nz\r\n", "foo\nbar", FuzzyMatch{3, 13, 1, 2}},
      // Blank lines between matching lines are free on both sides.
      {__LINE__, "  foo\n  bar", "foo\n\n  \nbar", FuzzyMatch{0, 11, 0, 1}},
      {__LINE__, "  foo\n\n \n  bar\n", "foo\nbar", FuzzyMatch{0, 14, 0, 3}},
      // Whole lines only; inner whitespace and case count.
      {__LINE__, "  foo bar", "foo\nbar", std::nullopt},
      {__LINE__, "  foo\n  bar baz", "foo\nbar", std::nullopt},
      {__LINE__, "  foo  bar", "foo bar", std::nullopt},
      {__LINE__, "  Foo", "foo\n", std::nullopt},
      // Of two matching regions, the one that begins first.
      {__LINE__, "x\n foo\ny\n foo\n", "foo \n", FuzzyMatch{2, 4, 1, 1}},
      // A search of blanks only: found exactly or not at all.
      {__LINE__, "a  \n\nb", "  \n", FuzzyMatch{1, 3, 0, 1}},
      {__LINE__, "a\nb", " \n \n", std::nullopt},
      // More non-blank lines than the text has.
      {__LINE__, "  a\n  b", "a\nb\nc", std::nullopt},
      {__LINE__, "", "x", std::nullopt},
      // One long input: a quadratic search would compare a thousand lines a hundred thousand
      // times.
      {__LINE__, repeat("  a\n", 100000) + "  b", repeat("a\n", 1000) + "b",
       FuzzyMatch{99000 * 4, 1000 * 4 + 3, 99000, 100000}},
      {__LINE__, repeat("a", 1000000) + "b", repeat("a", 1000) + "b",
       FuzzyMatch{999000, 1001, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(find_match(c.content, c.search), c.want);
  }
}

TEST(FindMatch, TheTwoPhasesAlone) {
  const std::string content = "x\n\n\n  foo\n    bar\nz";
  EXPECT_EQ(try_exact_match(content, "foo\nbar"), std::nullopt);
  EXPECT_EQ(try_line_by_line_match(content, "foo\nbar"), (FuzzyMatch{2, 15, 1, 4}));
  EXPECT_EQ(try_exact_match(content, "z"), (FuzzyMatch{18, 1, 5, 5}));
  EXPECT_EQ(try_line_by_line_match(content, ""), std::nullopt);
  EXPECT_EQ(try_line_by_line_match(content, " \n\t\n"), std::nullopt);
}

}  // namespace
}  // namespace tavik::internal::fuzzy
