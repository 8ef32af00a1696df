#include "internal/tiktoken/pattern.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "internal/tiktoken/encoding.h"

namespace tavik::internal::tiktoken {
namespace {

using Pieces = std::vector<std::u16string>;

Pieces split(const Pattern& pattern, std::u16string_view text) {
  Pieces out;
  pattern.split(text, [&](std::u16string_view piece) { out.emplace_back(piece); });
  return out;
}

Pieces library_only(const pcre2::Code& code, std::u16string_view text) {
  Pieces out;
  pcre2::Matches walk = code.matches(text);
  while (std::optional<pcre2::Match> m = walk.next()) out.emplace_back((*m)[0]);
  return out;
}

// Units that reach every branch of the split pattern and of the scanner: letters (those of
// the contractions among them), digits, each kind of white space, ASCII punctuation, and
// beyond ASCII a letter, a number, an "other" character, no-break space, a letter that folds
// to s under Unicode, and a surrogate.
const std::u16string kAlphabet = u"aSlvre'1 \t\n\r\v!\u00e9\u0663\u00a0\u2014\u017f\xD83D";

TEST(Pattern, ScannerAgreesWithTheLibraryOnEveryShortText) {
  const Pattern pattern(kCl100kBasePattern);
  const pcre2::Code code = pcre2::compile(kCl100kBasePattern);
  const std::size_t k = kAlphabet.size();
  std::u16string text;
  for (std::size_t length = 1; length <= 4; ++length) {
    std::size_t count = 1;
    for (std::size_t i = 0; i < length; ++i) count *= k;
    for (std::size_t n = 0; n < count; ++n) {
      text.clear();
      for (std::size_t i = 0, m = n; i < length; ++i, m /= k) text.push_back(kAlphabet[m % k]);
      const Pieces want = library_only(code, text);
      const Pieces got = split(pattern, text);
      if (got != want) {
        ADD_FAILURE() << "text of units " << [&] {
          std::string units;
          for (char16_t u : text) units += std::to_string(static_cast<int>(u)) + " ";
          return units;
        }();
        return;
      }
    }
  }
}

TEST(Pattern, ScannerAgreesWithTheLibraryOnLongTexts) {
  const Pattern pattern(kCl100kBasePattern);
  const pcre2::Code code = pcre2::compile(kCl100kBasePattern);
  std::mt19937 random(42);
  // ASCII with more or fewer units beyond it.
  const std::u16string ascii = u"abcXYZ'sdmtlvre 0123456789 \t\n\r\v\f.,;:!?()[]{}<>=+-*/\"#_";
  const std::u16string wide =
      u"\u00e9\u00fc\u0416\u4e2d\u0663\u00a0\u2014\u3000\u0085\u2028\u212a\u017f\u0130\xD83D\xDE00"
      u"\xDC00";
  for (int round = 0; round < 1000; ++round) {
    std::u16string text;
    const std::size_t length = 1 + random() % 600;
    const unsigned wide_share = random() % 17;  // 0 (none) to 16 (all) in 16
    for (std::size_t i = 0; i < length; ++i) {
      text.push_back(random() % 16 < wide_share ? wide[random() % wide.size()]
                                                : ascii[random() % ascii.size()]);
    }
    ASSERT_EQ(split(pattern, text), library_only(code, text)) << "round " << round;
  }
}

TEST(Pattern, OtherPatternsAreMatchedByTheLibrary) {
  const Pattern pattern(u"\\d+|\\D");
  EXPECT_EQ(split(pattern, u"ab12"), (Pieces{u"a", u"b", u"12"}));
  const Pattern empty_matches(u"x*");
  EXPECT_EQ(split(empty_matches, u"ab"), (Pieces{u"", u"", u""}));
}

TEST(Pattern, SplitPatternIsTheLibrarysConstant) {
  EXPECT_EQ(kCl100kBasePattern.size(), 117u);
}

}  // namespace
}  // namespace tavik::internal::tiktoken
