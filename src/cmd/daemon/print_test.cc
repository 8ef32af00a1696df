#include "cmd/daemon/print.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::cmd::daemon {
namespace {

TEST(PrintableLines, EachLineEscapedTheLineFeedsKept) {
  EXPECT_EQ(printable_lines("{\n  \"a\": \"\x1b\\r\"\n}"), "{\n  \"a\": \"\\x1b\\r\"\n}");
  EXPECT_EQ(printable_lines("one\ttab\n"), "one\\x09tab\n");
}

TEST(BytesText, PrintableAsciiAsItselfTheRestAsHex) {
  EXPECT_EQ(bytes_text(""), "b\"\"");
  EXPECT_EQ(bytes_text("{\"a\":1}"), "b\"{\\x22a\\x22:1}\"");
  EXPECT_EQ(bytes_text(std::string("\\ ~\x7f\x80\xff\n\0", 8)),
            "b\"\\x5c ~\\x7f\\x80\\xff\\x0a\\x00\"");
}

TEST(ListText, QuotedSegments) {
  EXPECT_EQ(list_text({"", "v1", "tasks"}), "[\"\", \"v1\", \"tasks\"]");
  EXPECT_EQ(list_text({}), "[]");
  EXPECT_EQ(list_text({"a\"b", "c\\d", "e\nf"}), "[\"a\\\"b\", \"c\\\\d\", \"e\\nf\"]");
}

TEST(Shown, AValueIsCutAfterOneKibibyteWithTheCountOfTheRest) {
  const std::string kib(kShownBytes, 'a');
  EXPECT_EQ(shown(""), "");
  EXPECT_EQ(shown(kib), kib);
  EXPECT_EQ(shown(kib + "bc"), kib + " ... (2 more bytes)");
  EXPECT_EQ(shown(kib + std::string(15 << 20, 'b')), kib + " ... (15728640 more bytes)");
  // A character that would be cut is left out whole.
  const std::string split = std::string(kShownBytes - 1, 'a') + "\xc3\xa9";
  EXPECT_EQ(shown(split), std::string(kShownBytes - 1, 'a') + " ... (2 more bytes)");
  EXPECT_EQ(shown(std::string(kShownBytes + 1, '\n')), [] {
    std::string escaped;
    for (std::size_t i = 0; i < kShownBytes; ++i) escaped += "\\x0a";
    return escaped;
  }() + " ... (1 more byte)");
  EXPECT_EQ(shown_bytes(kib + "\xff"), bytes_text(kib) + " ... (1 more byte)");
  EXPECT_EQ(shown_bytes("\xff"), "b\"\\xff\"");
  EXPECT_EQ(shown_lines("{\n}", 3), "{\n}");
  EXPECT_EQ(shown_lines(kib + "x", 5000), kib + " ... (3976 more bytes)");
}

}  // namespace
}  // namespace tavik::cmd::daemon
