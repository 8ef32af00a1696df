/*
 * Checks that copies and views share ownership of the bytes, that the literal form escapes the
 * right ones, and that a bad range aborts.
 */
#include "async/io/bytes.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace async::io {
namespace {

TEST(BytesTest, CopiesShareOneStorage) {
  Bytes a(std::string("hello"));
  Bytes b = a;
  EXPECT_EQ(a.data(), b.data());
  EXPECT_EQ(b.view(), "hello");
  EXPECT_EQ(Bytes().size(), 0u);
  // Equality compares contents, so both spellings of the empty sequence are equal.
  EXPECT_EQ(Bytes(""), Bytes());
}

TEST(BytesTest, ViewKeepsItsBytesAlive) {
  // The local `b` is gone when the lambda returns; the view's own Bytes keeps the storage alive.
  BytesView v = [] {
    Bytes b(std::string("0123456789"));
    return BytesView(b, 5, 8);
  }();
  EXPECT_EQ(v.view(), "567");
  EXPECT_EQ(v.start(), 5u);
  EXPECT_EQ(v.size(), 3u);
}

TEST(BytesLiteral, PrintableAsciiAsItselfTheRestAsHex) {
  struct Case {
    int line;
    std::string bytes;
    std::string want;
  };
  // The rows test both edges of the printable range: 0x1f and 0x7f are escaped, space and ~ are
  // not. The third row passes its length, 8, because it ends in a zero byte that a C string would
  // drop.
  const Case cases[] = {
      {__LINE__, "", "b\"\""},
      {__LINE__, "{\"a\":1}", "b\"{\\x22a\\x22:1}\""},
      {__LINE__, std::string("\\ ~\x7f\x80\xff\n\0", 8), "b\"\\x5c ~\\x7f\\x80\\xff\\x0a\\x00\""},
      {__LINE__, "\x1f !", "b\"\\x1f !\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(bytes_literal(c.bytes), c.want);
    std::ostringstream out;
    out << Bytes(c.bytes);
    EXPECT_EQ(out.str(), c.want);
  }
}

TEST(BytesDeathTest, ViewOutOfRangeAborts) {
  Bytes b(std::string("abc"));
  // The end, 4, is past the size, 3; the next case stays within the size but starts after its end.
  EXPECT_DEATH(BytesView(b, 2, 4), "");
  EXPECT_DEATH(BytesView(b, 2, 1), "");
}

}  // namespace
}  // namespace async::io
