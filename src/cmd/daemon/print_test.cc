#include "cmd/daemon/print.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::cmd::daemon {
namespace {

TEST(Printable, ControlCharactersBecomeEscapes) {
  struct Case {
    int line;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {__LINE__, "plain /v1/tasks?a=b", "plain /v1/tasks?a=b"},
      {__LINE__, "a\nb\r\tc\bd", "a\\nb\\r\\tc\\bd"},
      {__LINE__, "x\n[ERROR] task process exited with code 1",
       "x\\n[ERROR] task process exited with code 1"},
      {__LINE__, std::string("\0\x1b[31m\x7f", 7), "\\u{0}\\u{1b}[31m\\u{7f}"},
      // C1 controls, the one-character CSI among them; other non-ASCII stays.
      {__LINE__,
       "\xc2\x9b"
       "2J \xc2\x85 \xc2\xa0 \xc3\xa9 \xe2\x80\xa8",
       "\\u{9b}2J \\u{85} \xc2\xa0 \xc3\xa9 \xe2\x80\xa8"},
      {__LINE__, "back\\slash \"q\"", "back\\slash \"q\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(printable(c.text), c.want);
  }
  EXPECT_EQ(printable_lines("{\n  \"a\": \"\x1b\"\n}"), "{\n  \"a\": \"\\u{1b}\"\n}");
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
