/*
 * Table-driven tests of the syntax checks, one table for each function. A row holds an input and
 * the expected outcome, and the loop after the table folds the optional result into one comparable
 * value, using a sentinel for refusal. Rows also carry their source line, which is attached to a
 * failure so that it names the row and not just the shared assertion. The target test additionally
 * tries all 256 byte values.
 */
#include "async/http/syntax.h"

#include <gtest/gtest.h>

#include <string>

namespace async::http {
namespace {

using namespace std::string_literals;

TEST(Syntax, RequestTargets) {
  struct Case {
    int line;
    // A std::string and not a C string, so that a row written with the s suffix keeps its embedded
    // NUL and the bytes after it.
    std::string target;
    bool ok;
  };
  const Case cases[] = {
      {__LINE__, "/", true},
      {__LINE__, "/app.js", true},
      {__LINE__, "/a/b?x=1&y=%20z;k=v", true},
      {__LINE__, "/~user/-._!$'()*+,:@", true},
      {__LINE__, "http://[::1]:8090/x", true},
      {__LINE__, "*", true},
      {__LINE__, "", true},
      {__LINE__, "/app.js\0.html"s, false},
      {__LINE__, "/a\tb", false},
      {__LINE__, "/a\x1b[2Jb", false},
      {__LINE__, "/a\x7f", false},
      {__LINE__, "/a\rb", false},
      {__LINE__, "/a\nb", false},
      {__LINE__, "/caf\xc3\xa9", false},
      {__LINE__, "/a#frag", false},
      {__LINE__, "/a\"b", false},
      {__LINE__, "/a<b>", false},
      {__LINE__, "/a\\b", false},
      {__LINE__, "/a{b}", false},
      {__LINE__, "/a|b", false},
      {__LINE__, "/a^b", false},
      {__LINE__, "/a`b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(is_request_target(c.target), c.ok);
  }
  // Every byte outside the allowed set is refused in any position.
  const std::string allowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:@/?%[]";
  // Counts in int so that 255 is reached and the loop still ends; the int is also what a failure
  // prints, since the byte itself may be unprintable.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // The byte sits between "/x" and "y", so a check that looked only at the first or last byte
    // would fail here.
    EXPECT_EQ(is_request_target(std::string("/x") + c + "y"), allowed.find(c) != std::string::npos)
        << b;
  }
}

TEST(Syntax, FieldLines) {
  struct Case {
    int line;
    std::string text;
    // "name=value", or "" when the line is refused.
    std::string want;
  };
  // Several rows differ by one byte to pin a rule: "X-Empty: " is an empty value but "X-Empty:" is
  // refused, and "accept:  b" loses only the first of its two spaces. Bytes above 0x7f pass in a
  // value, though not in a request target.
  const Case cases[] = {
      {__LINE__, "Host: x", "Host=x"},     {__LINE__, "accept:  b", "accept= b"},
      {__LINE__, "X-Empty: ", "X-Empty="}, {__LINE__, "X:v ", "X=v "},
      {__LINE__, "X: a\tb", "X=a\tb"},     {__LINE__, "X: caf\xc3\xa9", "X=caf\xc3\xa9"},
      {__LINE__, "X-Empty:", ""},          {__LINE__, "Host : evil.com", ""},
      {__LINE__, "Host\t: evil.com", ""},  {__LINE__, ": v", ""},
      {__LINE__, " folded: v", ""},        {__LINE__, "\tfolded", ""},
      {__LINE__, "NoColon", ""},           {__LINE__, "X(y): v", ""},
      {__LINE__, "X: a\0b"s, ""},          {__LINE__, "X: a\rb", ""},
      {__LINE__, "X: a\nb", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::optional<FieldLine> f = split_field_line(c.text);
    // An accepted line always yields a string with "=" in it, even for an empty value, so "" can
    // only mean refusal.
    EXPECT_EQ(f ? std::string(f->name) + "=" + std::string(f->value) : "", c.want);
  }
}

TEST(Syntax, Lengths) {
  struct Case {
    int line;
    std::string text;
    // The value, -1 for invalid syntax, -2 for out of range.
    std::int64_t want;
  };
  // 2147483647 and 2147483648 sit on either side of kMaxLength. The row with 5000 zeros shows that
  // the limit applies to the worth of the digits, not to their number.
  const Case cases[] = {
      {__LINE__, "0", 0},
      {__LINE__, "2", 2},
      {__LINE__, "02", 2},
      {__LINE__, std::string(5000, '0') + "7", 7},
      {__LINE__, "2147483647", 2147483647},
      {__LINE__, "2147483648", -2},
      {__LINE__, "99999999999999999999999", -2},
      {__LINE__, "+2", -1},
      {__LINE__, "-1", -1},
      {__LINE__, "0x2", -1},
      {__LINE__, "1_0", -1},
      {__LINE__, " 2", -1},
      {__LINE__, "2 ", -1},
      {__LINE__, "2,2", -1},
      {__LINE__, "", -1},
      {__LINE__, "abc", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Starts as true so that a row expecting -1 passes only if parse_length clears the flag
    // itself.
    bool out_of_range = true;
    std::optional<std::int64_t> n = parse_length(c.text, out_of_range);
    EXPECT_EQ(n ? *n : out_of_range ? -2 : -1, c.want);
  }
}

TEST(Syntax, ChunkSizeLines) {
  struct Case {
    int line;
    std::string text;
    // The size, or -1 when the line is refused.
    std::int64_t want;
  };
  // "7fffffff" and "80000000" straddle the limit. White space after the size is accepted only when
  // a ";" follows, hence "2 ; foo = bar ;baz" passes and "2 " does not.
  const Case cases[] = {
      {__LINE__, "0", 0},
      {__LINE__, "5", 5},
      {__LINE__, "aF", 0xaf},
      {__LINE__, "0005", 5},
      {__LINE__, "7fffffff", 0x7fffffff},
      {__LINE__, "2;foo=bar", 2},
      {__LINE__, "2;foo", 2},
      {__LINE__, "2 ; foo = bar ;baz", 2},
      {__LINE__, "2\t;foo=\"a b\\\"c\"", 2},
      {__LINE__, "0;last", 0},
      {__LINE__, "80000000", -1},
      {__LINE__, "-2", -1},
      {__LINE__, "+2", -1},
      {__LINE__, "0x2", -1},
      {__LINE__, "1_0", -1},
      {__LINE__, " 2", -1},
      {__LINE__, "2 ", -1},
      {__LINE__, "", -1},
      {__LINE__, ";x", -1},
      {__LINE__, "2;", -1},
      {__LINE__, "2;=v", -1},
      {__LINE__, "2;a=", -1},
      {__LINE__, "2;a=\"open", -1},
      {__LINE__, "2;a b", -1},
      {__LINE__, "2x", -1},
      {__LINE__, "2;a=\"\0\""s, -1},
      {__LINE__, "2;a\n", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::optional<std::int64_t> n = parse_chunk_size_line(c.text);
    // A parsed size is never negative, so -1 is free to mean refusal; bad syntax and a size over
    // the limit look the same here.
    EXPECT_EQ(n ? *n : -1, c.want);
  }
}

}  // namespace
}  // namespace async::http
