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

}  // namespace
}  // namespace tavik::cmd::daemon
