#include "regexp/internal/ast/program.h"

#include <gtest/gtest.h>

#include "core/utf16.h"
#include "regexp/internal/ast/ast.h"
#include "regexp/internal/parse/parse.h"

namespace regexp::internal::ast {
namespace {

constexpr const char* kFrame = "0 Split 3 1\n1 Chars 0-10FFFF\n2 Jump 0\n3 Save 0\n";

Program compile_pattern(std::string_view pattern) {
  return parse::parse(core::utf16::from_utf8(pattern), {}).ast.compile();
}

TEST(Compile, Programs) {
  struct Case {
    int line;
    std::string pattern;
    std::string body;  // between the frame and "Save 1", "Accept"
  };
  const Case cases[] = {
      {__LINE__, "", ""},
      {__LINE__, "a", "4 Chars 61-61\n"},
      {__LINE__, "[ca-b]", "4 Chars 61-63\n"},
      {__LINE__, "[^b-ca]", "4 Chars 0-60 64-10FFFF\n"},
      {__LINE__, "^", "4 Assert BeginText\n"},
      {__LINE__, "(a)", "4 Save 2\n5 Chars 61-61\n6 Save 3\n"},
      {__LINE__, "a*", "4 Split 5 7\n5 Chars 61-61\n6 Split 5 7\n"},
      {__LINE__, "a*?", "4 Split 7 5\n5 Chars 61-61\n6 Split 7 5\n"},
      {__LINE__, "a+", "4 Chars 61-61\n5 Split 4 6\n"},
      {__LINE__, "a+?", "4 Chars 61-61\n5 Split 6 4\n"},
      {__LINE__, "a?", "4 Split 5 6\n5 Chars 61-61\n"},
      {__LINE__, "a??", "4 Split 6 5\n5 Chars 61-61\n"},
      {__LINE__, "a{2,}", "4 Chars 61-61\n5 Chars 61-61\n6 Split 7 9\n7 Chars 61-61\n8 Jump 6\n"},
      {__LINE__, "a{1,3}",
       "4 Chars 61-61\n5 Split 6 9\n6 Chars 61-61\n7 Split 8 9\n8 Chars 61-61\n"},
      {__LINE__, "a{1,3}?",
       "4 Chars 61-61\n5 Split 9 6\n6 Chars 61-61\n7 Split 9 8\n8 Chars 61-61\n"},
      {__LINE__, "a{0}", ""},
      {__LINE__, "a|b", "4 Split 5 7\n5 Chars 61-61\n6 Jump 8\n7 Chars 62-62\n"},
      // Left-nested: the inner alternation's end is the outer one's jump.
      {__LINE__, "a|b|c",
       "4 Split 5 10\n5 Split 6 8\n6 Chars 61-61\n7 Jump 9\n8 Chars 62-62\n9 Jump 11\n"
       "10 Chars 63-63\n"},
      {__LINE__, "a|", "4 Split 5 7\n5 Chars 61-61\n6 Jump 7\n"},
      {__LINE__, "(a)\\1", "4 Save 2\n5 Chars 61-61\n6 Save 3\n7 BackRef 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Program p = compile_pattern(c.pattern);
    const std::size_t n = p.instrs.size();
    EXPECT_EQ(p.dump(), kFrame + c.body + std::to_string(n - 2) + " Save 1\n" +
                            std::to_string(n - 1) + " Accept\n");
  }
}

TEST(Compile, SizeMatchesTheTree) {
  const char* patterns[] = {
      "", "a", "(a|bc)*d+?", "x{2,5}(?:y|z){3,}", "(a)?\\1[^x]", "^a|b|c$", "((a{2}){3}|b)+"};
  for (const char* pattern : patterns) {
    SCOPED_TRACE(pattern);
    const parse::ParseResult r = parse::parse(core::utf16::from_utf8(pattern), {});
    EXPECT_EQ(static_cast<int64_t>(r.ast.compile().instrs.size()),
              r.ast.program_size() + kProgramFrameSize);
  }
}

TEST(Compile, CopiesShareOneSet) {
  const Program p = compile_pattern("\\p{L}{50}");
  EXPECT_EQ(p.instrs.size(), 56u);
  EXPECT_EQ(p.sets.size(), 2u);  // the start loop's and the letters'
}

TEST(Compile, FirstUnits) {
  struct Case {
    int line;
    std::string pattern;
    std::u16string may, may_not;  // code units that may and may not begin a match
    bool anywhere;
  };
  const Case cases[] = {
      {__LINE__, "abc", u"a", u"bcA\u00e9", false},
      {__LINE__, "(?i:abc)", u"aA", u"bc", false},
      {__LINE__, "foo|bar", u"fb", u"oar", false},
      {__LINE__, "^\\bx", u"x", u"y", false},
      {__LINE__, "a*b", u"ab", u"c", false},
      {__LINE__, "\\u{1F600}", std::u16string(1, char16_t(0xD83D)),
       std::u16string{u'a', char16_t(0xDE00)}, false},
      {__LINE__, "a*", u"", u"", true},
      {__LINE__, "(a)|\\1", u"", u"", true},
      {__LINE__, "$", u"", u"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Program p = compile_pattern(c.pattern);
    EXPECT_EQ(p.first_units.empty(), c.anywhere);
    for (char16_t u : c.may) EXPECT_TRUE(p.may_start_with(u)) << int(u);
    for (char16_t u : c.may_not) EXPECT_FALSE(p.may_start_with(u)) << int(u);
  }
}

TEST(Compile, DeepAlternationDoesNotRecurse) {
  std::string pattern = "a";
  for (int i = 0; i < 30000; ++i) pattern += "|b";
  const Program p = compile_pattern(pattern);
  EXPECT_EQ(p.instrs.size(), 6u + 3 * 30001 - 2);
}

}  // namespace
}  // namespace regexp::internal::ast

namespace regexp::internal::ast {
namespace {

TEST(Compile, StartFilters) {
  struct Case {
    int line;
    std::string pattern;
    std::u16string prefix;
    std::u16string required;
    bool anchored;
  };
  const Case cases[] = {
      {__LINE__, "abc", u"abc", u"", false},
      {__LINE__, "(ab)c\\d", u"abc", u"", false},
      {__LINE__, "a\\bbc", u"a", u"", false},  // one run, "abc", which holds the prefix
      {__LINE__, "[ab]cde", u"", u"cde", false},
      {__LINE__, "x*foo(bar)+baz", u"", u"foo", false},
      {__LINE__, "//.*NB", u"//", u"NB", false},
      {__LINE__, "(?i:abc)", u"", u"", false},
      {__LINE__, "a|b", u"", u"", false},
      {__LINE__, "\\u{1F600}x", u"\U0001F600x", u"", false},
      {__LINE__, "^ab", u"", u"ab", true},
      {__LINE__, "(^a|^b)c", u"", u"c", true},
      {__LINE__, "^a|b", u"", u"", false},
      {__LINE__, "(?m:^a)", u"", u"a", false},
      {__LINE__, "\\b^a", u"", u"a", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Program p = compile_pattern(c.pattern);
    EXPECT_EQ(p.prefix, c.prefix);
    EXPECT_EQ(p.required, c.required);
    EXPECT_EQ(p.anchored_start, c.anchored);
  }
}

}  // namespace
}  // namespace regexp::internal::ast
