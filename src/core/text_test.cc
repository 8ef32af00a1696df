#include "core/trim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  EXPECT_EQ(split_lines("a\r\nb\n"), (Lines{"a\r", "b", ""}));
  EXPECT_EQ(split_lines("\n\n"), (Lines{"", "", ""}));
}

}  // namespace
}  // namespace core
