/*
 * Checks the exact printed forms: escaping by line, quoted lists, and the cut with its count of
 * left-out bytes.
 */
#include "cmd/daemon/print.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/io/bytes.h"

namespace tavik::cmd::daemon {
namespace {

TEST(PrintableLines, EachLineEscapedTheLineFeedsKept) {
  // The raw escape character becomes the text \x1b, while a backslash already in the input is not
  // doubled.
  EXPECT_EQ(printable_lines("{\n  \"a\": \"\x1b\\r\"\n}"), "{\n  \"a\": \"\\x1b\\r\"\n}");
  EXPECT_EQ(printable_lines("one\ttab\n"), "one\\x09tab\n");
}

TEST(ListText, QuotedSegments) {
  EXPECT_EQ(list_text({"", "v1", "tasks"}), "[\"\", \"v1\", \"tasks\"]");
  EXPECT_EQ(list_text({}), "[]");
  EXPECT_EQ(list_text({"a\"b", "c\\d", "e\nf"}), "[\"a\\\"b\", \"c\\\\d\", \"e\\nf\"]");
}

TEST(Shown, BytesAndLinesAreCutAfterOneKibibyteWithTheCountOfTheRest) {
  const std::string kib(kShownBytes, 'a');
  EXPECT_EQ(shown_bytes(kib + "\xff"), async::io::bytes_literal(kib) + " ... (1 more byte)");
  EXPECT_EQ(shown_bytes("\xff"), "b\"\\xff\"");
  EXPECT_EQ(shown_lines("{\n}", 3), "{\n}");
  // The note counts from the given whole length: 5000 - 1024 = 3976, although the head holds one
  // byte beyond the cut.
  EXPECT_EQ(shown_lines(kib + "x", 5000), kib + " ... (3976 more bytes)");
}

}  // namespace
}  // namespace tavik::cmd::daemon
