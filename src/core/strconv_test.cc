/*
 * Runs the integer parsers over texts and bases, expecting either a value or an exact error
 * message. The signed parser carries the syntax table, since both parsers share the pass over the
 * digits; the unsigned one is checked at its upper limit and for refusing a sign.
 */
#include "core/strconv.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace core {
namespace {

struct Case {
  int line;
  std::string text;
  int base;
  std::optional<std::int64_t> want;  // none: the error below
  std::string error;
};

TEST(StrConv, ParseInt64) {
  // The two values out of range fail at different places: 9223372036854775808 fits the unsigned
  // magnitude and fails the signed limit, while the 23 nines already overflow the magnitude.
  // "0x50" appears with base 0, where the prefix is taken, and with base 10, where "x" is a bad
  // digit.
  const Case cases[] = {
      {__LINE__, "80", 0, 80, ""},
      {__LINE__, "+80", 0, 80, ""},
      {__LINE__, "-0", 0, 0, ""},
      {__LINE__, "0x50", 0, 80, ""},
      {__LINE__, "0X50", 0, 80, ""},
      {__LINE__, "0o17", 0, 15, ""},
      {__LINE__, "0b101", 0, 5, ""},
      {__LINE__, "010", 0, 10, ""},
      {__LINE__, "1_000", 10, 1000, ""},
      {__LINE__, "0x_ff", 0, 255, ""},
      {__LINE__, "ff", 16, 255, ""},
      {__LINE__, "0xFF", 16, 255, ""},
      {__LINE__, "-9223372036854775808", 10, INT64_MIN, ""},
      {__LINE__, "9223372036854775807", 10, INT64_MAX, ""},
      {__LINE__, "9223372036854775808", 10, std::nullopt, "value out of range"},
      {__LINE__, "99999999999999999999999", 10, std::nullopt, "value out of range"},
      {__LINE__, "", 10, std::nullopt, "invalid syntax"},
      {__LINE__, "0x", 0, std::nullopt, "invalid syntax"},
      {__LINE__, "_1", 10, std::nullopt, "invalid syntax"},
      {__LINE__, "1__0", 10, std::nullopt, "invalid syntax"},
      {__LINE__, "1_", 10, std::nullopt, "invalid syntax"},
      {__LINE__, "0x50", 10, std::nullopt, "invalid syntax"},
      {__LINE__, "12a", 10, std::nullopt, "invalid syntax"},
      {__LINE__, " 1", 10, std::nullopt, "invalid syntax"},
      {__LINE__, "5;x=1", 16, std::nullopt, "invalid syntax"},
      {__LINE__, "1", 37, std::nullopt, "invalid base"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    if (c.want) {
      EXPECT_EQ(parse_int64(c.text, c.base), *c.want);
    } else {
      // Caught by hand rather than with `EXPECT_THROW`, so that the message can be compared too.
      // Without the explicit failure, a parse that succeeds would pass unnoticed.
      try {
        parse_int64(c.text, c.base);
        ADD_FAILURE() << "no error";
      } catch (const StrConvError& e) {
        EXPECT_EQ(e.to_string(), c.error);
      }
    }
  }
}

TEST(StrConv, ParseUint64TakesNoSign) {
  // This is 2^64 - 1, the largest value; the next one up must fail instead of wrapping to 0. The
  // "+" fails as a character that is no digit.
  EXPECT_EQ(parse_uint64("18446744073709551615"), UINT64_MAX);
  EXPECT_THROW(parse_uint64("18446744073709551616"), StrConvError);
  EXPECT_THROW(parse_uint64("+1"), StrConvError);
}

}  // namespace
}  // namespace core
