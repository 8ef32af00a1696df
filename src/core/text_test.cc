/*
 * Covers the small text helpers together: trimming and the blank test, splitting at line feeds,
 * and case handling limited to ASCII letters. The cases pin what must be left alone as much as
 * what changes.
 */
#include "core/trim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ascii_case.h"
#include "core/lines.h"

namespace core {
namespace {

TEST(Trim, BlanksAtBothEnds) {
  struct Case {
    int line;
    std::string text;
    std::string trimmed;
    bool blank;
  };
  // The blank inside "a b" stays, as only the ends are trimmed. The last text starts with the
  // UTF-8 form of U+00A0, the no-break space.
  const Case cases[] = {
      {__LINE__, "", "", true},
      {__LINE__, " \n\r\t", "", true},
      {__LINE__, "a", "a", false},
      {__LINE__, "\t a b \r\n", "a b", false},
      {__LINE__, "\fa\f", "\fa\f", false},
      {__LINE__, "\xC2\xA0x", "\xC2\xA0x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(trim(c.text), c.trimmed);
    EXPECT_EQ(is_blank(c.text), c.blank);
  }
}

TEST(SplitLines, PiecesBetweenLineFeeds) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(split_lines(""), Lines{""});
  EXPECT_EQ(split_lines("a"), Lines{"a"});
  // Two line feeds give three lines. The parentheses keep the macro from splitting the braced list
  // at its commas.
  EXPECT_EQ(split_lines("a\r\nb\n"), (Lines{"a\r", "b", ""}));
  EXPECT_EQ(split_lines("\n\n"), (Lines{"", "", ""}));
}

TEST(AsciiCase, OnlyAsciiLettersChangeCase) {
  struct Case {
    int line;
    std::string a;
    std::string b;
    bool equal;
  };
  // "@" and "`", like "[" and "{", differ only in the bit 0x20 that separates the cases of a
  // letter, so a comparison that just ignored that bit would call them equal. "close" and "closed"
  // come in both orders to catch a match on a mere prefix.
  const Case cases[] = {
      {__LINE__, "Close", "close", true},
      {__LINE__, "CHUNKED", "chunked", true},
      {__LINE__, "", "", true},
      {__LINE__, "close", "closed", false},
      {__LINE__, "closed", "close", false},
      // "@" and "`" sit next to the letters; "\xc3\x89" and "\xc3\xa9" are one letter in two
      // cases, which is not ASCII.
      {__LINE__, "@", "`", false},
      {__LINE__, "[", "{", false},
      {__LINE__, "\xc3\x89", "\xc3\xa9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal);
  }
  EXPECT_EQ(ascii_lower("Content-Type: AZaz09@[`{\xc3\x89"), "content-type: azaz09@[`{\xc3\x89");
}

}  // namespace
}  // namespace core
