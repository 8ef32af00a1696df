/*
 * Checks the UTF-8 decoders and the UTF-16 conversions against tables of hand-written bytes and
 * code units, then against random mixtures of known pieces. The table cases carry their source
 * line, which SCOPED_TRACE prints when an expectation in the loop fails.
 */
#include "core/utf16.h"
#include "core/utf8.h"

#include <gtest/gtest.h>
#include <random>

namespace core {
namespace {

TEST(Utf8, StrictAndLenientDecoding) {
  struct Case {
    int line;
    std::string_view bytes;
    bool valid;
    std::string_view lenient;
  };
  // The number of U+FFFD follows the maximal subparts. After 0xED the second byte may be at most
  // 0x9F, so "\xED\xA0\x80" fails at once, and the two bytes left can't start a sequence either:
  // three replacements. "\xE2\x82" is a good start cut short, so it is skipped as one.
  const Case cases[] = {
      {__LINE__, "", true, ""},
      {__LINE__, "\xEF\xBB\xBFh\xC3\xA9", true, "\xEF\xBB\xBFh\xC3\xA9"},  // BOM kept
      {__LINE__, "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {__LINE__, "a\xC0\xAF", false, "a\xEF\xBF\xBD\xEF\xBF\xBD"},                // overlong
      {__LINE__, "\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {__LINE__, "\xE2\x82", false, "\xEF\xBF\xBD"},                              // truncated
      {__LINE__, "\xF4\x90\x80\x80", false,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {__LINE__, "\xE2\x82x", false, "\xEF\xBF\xBDx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(utf8::is_valid(c.bytes), c.valid);
    EXPECT_EQ(utf8::decode_lenient(c.bytes), c.lenient);
    if (c.valid) {
      EXPECT_EQ(utf8::decode_strict(c.bytes), c.bytes);
    } else {
      EXPECT_THROW(utf8::decode_strict(c.bytes), utf8::Malformed);
    }
  }
}

TEST(Utf16, ConversionsLengthsAndOffsets) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a é 😀 z
  const std::u16string units = utf16::from_utf8(text);
  // U+1F600 less 0x10000 is 0xF600; its upper bits 0x3D give 0xD83D and its low ten bits 0x200
  // give 0xDE00.
  EXPECT_EQ(units, (std::u16string{u'a', u'\u00e9', 0xD83D, 0xDE00, u'z'}));
  EXPECT_EQ(utf16::length(text), 5u);
  EXPECT_EQ(utf16::to_utf8(units), text);
  EXPECT_EQ(utf16::to_utf8(std::u16string{0xD800, u'x'}), "\xEF\xBF\xBDx");
  EXPECT_EQ(utf16::byte_offset(text, 0), 0u);
  // Units 0 and 1 take one and two bytes, so the pair starts at byte 3; its four bytes put unit 4
  // at byte 7.
  EXPECT_EQ(utf16::byte_offset(text, 2), 3u);
  EXPECT_EQ(utf16::byte_offset(text, 3), 3u);  // inside the surrogate pair
  EXPECT_EQ(utf16::byte_offset(text, 4), 7u);
  EXPECT_EQ(utf16::byte_offset(text, 99), text.size());
}

TEST(Utf16, CompareUsesCodeUnitOrder) {
  // U+FF21 (fullwidth A) is below U+1F600 in code-point order but above it in UTF-16 order.
  EXPECT_GT(utf16::compare("\xEF\xBC\xA1", "\xF0\x9F\x98\x80"), 0);
  EXPECT_LT(utf16::compare("abc", "abd"), 0);
  // A text that is a prefix of the other sorts first.
  EXPECT_LT(utf16::compare("ab", "abc"), 0);
  EXPECT_EQ(utf16::compare("\xC3\xA9", "\xC3\xA9"), 0);
}

}  // namespace
}  // namespace core

TEST(Utf16, CodePointAt) {
  struct Case {
    int line;
    std::u16string units;
    std::size_t index;
    int32_t value;
    int width;
  };
  // Width tells the two kinds of -1 apart: 0 at the end, 1 for a surrogate that begins no code
  // point. U+FFFF must come back as 0xFFFF, which a 16-bit signed value could not tell from -1.
  const Case cases[] = {
      {__LINE__, u"a", 0, 'a', 1},
      {__LINE__, u"a", 1, -1, 0},
      {__LINE__, u"\U0001F600", 0, 0x1F600, 2},
      {__LINE__, u"\U0001F600", 1, -1, 1},
      {__LINE__, std::u16string(1, char16_t(0xD800)) + u"x", 0, -1, 1},
      {__LINE__, std::u16string(1, char16_t(0xDC00)), 0, -1, 1},
      {__LINE__, u"\uFFFF", 0, 0xFFFF, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const core::utf16::CodePointAt got = core::utf16::code_point_at(c.units, c.index);
    EXPECT_EQ(got.value, c.value);
    EXPECT_EQ(got.width, c.width);
  }
}

TEST(Utf16, FromUtf8IntoReusedBuffer) {
  // Longer than the results below, so leftover units would show up in the comparison.
  std::u16string out = u"previous contents, longer than the next";
  core::utf16::from_utf8("a\xC3\xA9\xF0\x9F\x98\x80", out);
  EXPECT_EQ(out, u"a\u00e9\U0001F600");
  core::utf16::from_utf8("", out);
  EXPECT_EQ(out, u"");
  core::utf16::from_utf8("\xFF", out);
  EXPECT_EQ(out, u"\uFFFD");
}

// Long runs of ASCII go sixteen bytes at a time; whatever stands where, the result is that of
// converting piece by piece.
TEST(Utf16, FromUtf8OfMixedTextOfEveryLength) {
  struct Piece {
    std::string bytes;
    std::u16string units;
  };
  // No piece ends inside a sequence, and 0xFF can neither start nor continue one, so the expected
  // units are simply those of the pieces joined.
  const Piece pieces[] = {{"a", u"a"},
                          {"0123456789abcdef", u"0123456789abcdef"},
                          {"\xC3\xA9", u"\u00e9"},
                          {"\xF0\x9F\x98\x80", u"\U0001F600"},
                          {"\xE2\x82\xAC", u"\u20ac"},
                          {"\xFF", u"\uFFFD"},
                          {"\x7F", u"\x7F"}};
  // A fixed seed makes each run produce the same texts.
  std::mt19937 rng(3);
  std::u16string out;
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    std::u16string expected;
    // Takes 0 to 11 pieces, so empty text occurs too, and the short pieces shift the sixteen-byte
    // runs to varying offsets.
    for (int k = static_cast<int>(rng() % 12); k > 0; --k) {
      const Piece& p = pieces[rng() % std::size(pieces)];
      text += p.bytes;
      expected += p.units;
    }
    core::utf16::from_utf8(text, out);
    ASSERT_EQ(out, expected) << text;
  }
}
