#include "regexp/internal/ast/literal_finder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace regexp::internal::ast {
namespace {

constexpr std::size_t npos = std::string::npos;

// The least start at or behind `from` of any literal, found the plain way.
template <class Unit>
std::size_t plain_find(std::basic_string_view<Unit> text,
                       const std::vector<std::basic_string<Unit>>& literals, std::size_t from) {
  std::size_t best = npos;
  for (const auto& l : literals) best = std::min(best, text.find(l, from));
  return best;
}

TEST(LiteralFinder, Table) {
  struct Case {
    int line;
    std::vector<std::string> literals;
    std::string text;
    std::size_t from;
    std::size_t expected;
  };
  const std::string far(40, '.');
  const Case cases[] = {
      {__LINE__, {"unique_ptr", "shared_ptr", "weak_ptr"}, "a weak_ptr and a shared_ptr", 0, 2},
      {__LINE__, {"unique_ptr", "shared_ptr", "weak_ptr"}, "a weak_ptr and a shared_ptr", 3, 17},
      {__LINE__, {"unique_ptr"}, "unique_pt", 0, npos},
      {__LINE__, {"x"}, "", 0, npos},
      {__LINE__, {"ab"}, "ab", 1, npos},
      // The rare unit of a later literal stands after that of an earlier one found first.
      {__LINE__, {"q", "eeeeeeez"}, "xeeeeeeezq", 0, 1},
      {__LINE__, {"qa", "zzzzzzzzzzzzzzzzzzzzb"}, far + "zzzzzzzzzzzzzzzzzzzzb" + "qa", 0, 40},
      // Past the sixteen bytes the scan takes at once, and in its tail.
      {__LINE__, {"Kelvin"}, far + "Kelvin", 0, 40},
      {__LINE__, {"Kelvin"}, far + "Kelvi", 0, npos},
      // More than three distinct units: the table.
      {__LINE__, {"if", "else", "for", "while", "do"}, far + " while (x) do", 0, 41},
      {__LINE__, {"if", "else", "for", "while", "do"}, far + " wh", 0, npos},
      // Overlapping literals, the same unit at different offsets.
      {__LINE__, {"aab", "ab"}, "xaab", 0, 1},
      {__LINE__, {"ba", "aab"}, "aaab", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const LiteralFinder<char> finder(c.literals);
    EXPECT_EQ(finder.find(c.text, c.from), c.expected);
    EXPECT_EQ(finder.found_in(c.text), plain_find<char>(c.text, c.literals, 0) != npos);
  }
  EXPECT_EQ(LiteralFinder<char>().find("anything"), npos);
  EXPECT_TRUE(LiteralFinder<char>().empty());
}

TEST(LiteralFinder, Utf16) {
  const LiteralFinder<char16_t> finder({u"\u00e9t\u00e9", u"\U0001F600x", u"ab"});
  const std::u16string text = std::u16string(20, u'.') + u"\U0001F600y \U0001F600x \u00e9t\u00e9";
  EXPECT_EQ(finder.find(text), 24u);
  EXPECT_EQ(finder.find(text, 25), 28u);
  EXPECT_EQ(finder.find(u"a\u00e9t"), npos);
}

// Against the plain search, on random literals and texts over a few letters (so that the
// rare units stand everywhere), for every start.
TEST(LiteralFinder, AgreesWithThePlainSearch) {
  std::mt19937 rng(7);
  const auto random_text = [&](std::size_t n, int letters) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + rng() % letters);
    return s;
  };
  for (int n = 0; n < 2000; ++n) {
    std::vector<std::string> literals;
    for (int k = 1 + static_cast<int>(rng() % 6); k > 0; --k) {
      literals.push_back(random_text(1 + rng() % 4, 4));
    }
    const std::string text = random_text(rng() % 60, 5);
    const LiteralFinder<char> finder(literals);
    std::vector<std::u16string> wide;
    for (const std::string& l : literals) wide.emplace_back(l.begin(), l.end());
    const LiteralFinder<char16_t> wide_finder(wide);
    const std::u16string wide_text(text.begin(), text.end());
    for (std::size_t from = 0; from <= text.size(); ++from) {
      const std::size_t want = plain_find<char>(text, literals, from);
      ASSERT_EQ(finder.find(text, from), want) << text << " from " << from;
      ASSERT_EQ(wide_finder.find(wide_text, from), want) << text << " from " << from;
    }
  }
}

}  // namespace
}  // namespace regexp::internal::ast
