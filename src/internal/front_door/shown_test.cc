/*
 * Checks the cut, the escaping and the note on the rest together, through one table of inputs
 * given to `shown`.
 */
#include "internal/front_door/shown.h"

#include <gtest/gtest.h>

#include <string>

namespace tavik::internal::front_door {
namespace {

TEST(Shown, AValueIsCutAfterOneKibibyteWithTheCountOfTheRest) {
  const std::string kib(kShownBytes, 'a');
  // A character that would be cut is left out whole.
  const std::string split = std::string(kShownBytes - 1, 'a') + "\xc3\xa9";
  std::string escaped_line_feeds;
  // The limit counts bytes before escaping: 1024 line feeds fit, though they print as 4096
  // characters.
  for (std::size_t i = 0; i < kShownBytes; ++i) escaped_line_feeds += "\\x0a";
  struct Case {
    int line;
    std::string text;
    std::string want;
  };
  // The `split` row has 1025 bytes and is cut at 1023, so two bytes are reported, not one.
  const Case cases[] = {
      {__LINE__, "", ""},
      {__LINE__, kib, kib},
      {__LINE__, kib + "bc", kib + " ... (2 more bytes)"},
      {__LINE__, kib + std::string(15 << 20, 'b'), kib + " ... (15728640 more bytes)"},
      {__LINE__, split, std::string(kShownBytes - 1, 'a') + " ... (2 more bytes)"},
      {__LINE__, std::string(kShownBytes + 1, '\n'), escaped_line_feeds + " ... (1 more byte)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(shown(c.text), c.want);
  }
}

}  // namespace
}  // namespace tavik::internal::front_door
