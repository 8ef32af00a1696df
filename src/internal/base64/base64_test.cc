/*
 * Checks decoding in both alphabets, the error for each kind of bad character, and the state a
 * Decoder keeps between calls. The first two tests go through `decode`, which starts a new Decoder
 * each time; the third drives one Decoder by hand over a text cut in two.
 */
#include "internal/base64/base64.h"

#include <gtest/gtest.h>

namespace tavik::internal::base64 {
namespace {

TEST(Base64, Decodes) {
  struct Case {
    int line;
    std::string_view text;
    bool url_safe;
    std::string_view want;
  };
  // In "ab" the values are 26 and 27: 26 << 2 is 104, plus 27 >> 4 is 105, or 'i', and the low
  // four bits of 27 are dropped. A lone "a" has only six bits and yields no byte. "AAAA" needs an
  // explicit length, since a plain literal would end at its first NUL.
  const Case cases[] = {
      {__LINE__, "aGVsbG8=", false, "hello"},
      {__LINE__, "aGVsbG8", false, "hello"},
      {__LINE__, "aGVsbA==", false, "hell"},
      {__LINE__, "aGVsbA", false, "hell"},
      {__LINE__, "YWJj", false, "abc"},
      {__LINE__, "a", false, ""},
      {__LINE__, "ab", false, "i"},
      {__LINE__, "ab=c", false, "i"},
      {__LINE__, "ab=\xff !", false, "i"},  // nothing after the '=' is read
      {__LINE__, "YQ==YQ==", false, "a"},
      {__LINE__, "", false, ""},
      {__LINE__, "+/+/", false, "\xFB\xFF\xBF"},
      {__LINE__, "-_-_", true, "\xFB\xFF\xBF"},
      {__LINE__, "AAAA", false, std::string_view("\0\0\0", 3)},
      {__LINE__, "aGVsbG8gd29ybGQ", true, "hello world"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(decode(c.text, c.url_safe), c.want);
  }
}

TEST(Base64, InvalidCharacters) {
  struct Case {
    int line;
    std::string_view text;
    bool url_safe;
    char32_t character;
    std::string_view message;
  };
  // '=' ends decoding only from the third place of a group, so in the first two places it is an
  // error like a blank. Non-ASCII input is reported as a whole code point: "\xC3\xA9" gives
  // U+00E9, not 0xC3.
  const Case cases[] = {
      {__LINE__, "=abc", false, U'=', "InvalidChar('=')"},
      {__LINE__, "a=bc", false, U'=', "InvalidChar('=')"},
      {__LINE__, "aG Vs", false, U' ', "InvalidChar(' ')"},
      {__LINE__, "aGVs\nbG8=", false, U'\n', "InvalidChar('\\n')"},
      {__LINE__, "-_-_", false, U'-', "InvalidChar('-')"},
      {__LINE__, "+/+/", true, U'+', "InvalidChar('+')"},
      {__LINE__, "ab\\", false, U'\\', "InvalidChar('\\\\')"},
      {__LINE__, "'", false, U'\'', "InvalidChar('\\'')"},
      {__LINE__, "\"", false, U'"', "InvalidChar('\"')"},
      {__LINE__, "\x01", false, U'\x01', "InvalidChar('\\u{01}')"},
      {__LINE__, "ab\xC3\xA9", false, U'\u00e9', "InvalidChar('\xC3\xA9')"},
      {__LINE__, "\xF0\x9F\x98\x80", false, U'\U0001F600', "InvalidChar('\xF0\x9F\x98\x80')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      decode(c.text, c.url_safe);
      // Reached only when decode returns; without it a case that raises nothing would pass.
      ADD_FAILURE() << "no error";
    } catch (const DecodeError& e) {
      EXPECT_EQ(e.character(), c.character);
      EXPECT_EQ(e.to_string(), c.message);
      // The JSON form names the constructor and leaves the character out.
      EXPECT_EQ(e.to_json(), "tarrowlang/tavik/internal/base64.DecodeError.InvalidChar");
    }
  }
}

TEST(Base64, DecoderStateCarriesOverBetweenCalls) {
  const std::string_view text = "aGVsbG8gd29ybGQ=";
  // Both ends are included, so one of the two calls may get empty text. At cut 15 the second call
  // sees just "=", which is accepted because phase 3 carried over; a new Decoder would raise
  // InvalidChar.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    Decoder decoder;
    std::string out;
    auto sink = [&out](std::uint8_t b) {
      out.push_back(static_cast<char>(b));
    };
    decoder.decode_to(text.substr(0, cut), sink, false);
    decoder.decode_to(text.substr(cut), sink, false);
    EXPECT_EQ(out, "hello world");
  }
}

TEST(Base64, CharToIndex) {
  EXPECT_EQ(char_to_index(U'A', false), 0);
  EXPECT_EQ(char_to_index(U'Z', false), 25);
  EXPECT_EQ(char_to_index(U'a', true), 26);
  // '9' is 9 places into the digits, which start at 52.
  EXPECT_EQ(char_to_index(U'9', true), 61);
  EXPECT_EQ(char_to_index(U'+', false), 62);
  EXPECT_EQ(char_to_index(U'/', false), 63);
  EXPECT_EQ(char_to_index(U'-', true), 62);
  EXPECT_EQ(char_to_index(U'_', true), 63);
  EXPECT_THROW(char_to_index(U'=', false), DecodeError);
}

}  // namespace
}  // namespace tavik::internal::base64
