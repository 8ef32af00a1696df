#include "regexp/internal/ast/program.h"

#include <gtest/gtest.h>

#include <cstdio>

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

// What the backtracking search of a program with back-references is told: the instructions a
// walk from one position may enter twice, the loops over a class it may take whole, and the
// code points with which the second branch of a Split must begin.
TEST(Compile, BacktrackingHints) {
  struct Case {
    int line;
    std::string pattern;
    std::vector<int> joins, class_loops;
    std::string leads;  // "pc: first-last ...;" per Split whose second branch has a lead
  };
  const Case cases[] = {
      // 5 Chars \w, 6 Split 5 7, 7 Save 3, 8 Chars \s, 9 Split 8 10, 10 BackRef 1.
      {__LINE__,
       "(\\w+)\\s+\\1\\b",
       {},
       {6},
       "0: 0-10FFFF; 6: 9-D 20-20 A0-A0 1680-1680 2000-200A 2028-2029 202F-202F 205F-205F "
       "3000-3000 FEFF-FEFF;"},
      {__LINE__, "(a+)b+\\1", {}, {6}, "0: 0-10FFFF; 6: 62-62;"},
      // The way out may begin with "a": no whole run.
      {__LINE__, "(a+)[ab]\\1", {}, {}, "0: 0-10FFFF; 6: 61-62;"},
      // 5 is entered from 4 and from the loop's end, but never twice from one position.
      {__LINE__, "(a|b)*\\1", {}, {}, "0: 0-10FFFF; 6: 62-62;"},
      // 5 Save 2, 6 Split 7 9, 7 Chars a, 8 Split 7 9, 9 Save 3, 10 Split 5 11, 11 BackRef 1:
      // the empty inner loop comes round to 5, 7, 9 and 11 again.
      {__LINE__, "(a*)*\\1b", {5, 7, 9, 11}, {}, "0: 0-10FFFF;"},
      // 10 BackRef 1, 11 Split 5 12: behind the reference the walk may pass an empty one and
      // come back to 11, where it began.
      {__LINE__, "(?:(a*)\\1)*b", {5, 7, 9, 11, 12}, {}, "0: 0-10FFFF; 4: 62-62; 11: 62-62;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Program p = compile_pattern(c.pattern);
    std::vector<int> joins, loops;
    std::string leads;
    for (std::size_t pc = 0; pc < p.instrs.size(); ++pc) {
      if (p.joins[pc]) joins.push_back(static_cast<int>(pc));
      if (p.class_loop[pc]) loops.push_back(static_cast<int>(pc));
      if (p.second_lead[pc] < 0) continue;
      leads += (leads.empty() ? "" : " ") + std::to_string(pc) + ":";
      const unicode::Ranges& r = p.sets[p.second_lead[pc]].ranges;
      char buf[32];
      for (std::size_t i = 0; i + 1 < r.size(); i += 2) {
        std::snprintf(buf, sizeof buf, " %X-%X", r[i], r[i + 1]);
        leads += buf;
      }
      leads += ";";
    }
    EXPECT_EQ(joins, c.joins);
    EXPECT_EQ(loops, c.class_loops);
    EXPECT_EQ(leads, c.leads);
  }
  // Without back-references the hints are left out.
  const Program plain = compile_pattern("(a*)*b");
  EXPECT_TRUE(plain.joins.empty() && plain.second_lead.empty() && plain.class_loop.empty());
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
  using Set = std::vector<std::u16string>;
  struct Case {
    int line;
    std::string pattern;
    std::u16string prefix;
    Set required;
    bool anchored;
  };
  const Case cases[] = {
      {__LINE__, "abc", u"abc", {}, false},  // the prefix alone is not required again
      {__LINE__, "(ab)c\\d", u"abc", {}, false},
      {__LINE__, "a\\bbc", u"abc", {}, false},      // assertions consume nothing
      {__LINE__, "a\\w?bc", u"a", {u"bc"}, false},  // a run longer than the prefix
      {__LINE__, "[ab]cde", u"", {u"acde", u"bcde"}, false},
      {__LINE__, "x*foo(bar)+baz", u"", {u"foo"}, false},
      {__LINE__, "//.*NB", u"//", {u"NB"}, false},
      {__LINE__,
       "(?i:abc)",
       u"",
       {u"ABC", u"ABc", u"AbC", u"Abc", u"aBC", u"aBc", u"abC", u"abc"},
       false},
      {__LINE__, "a|b", u"", {u"a", u"b"}, false},
      {__LINE__, "\\u{1F600}x", u"\U0001F600x", {}, false},
      {__LINE__, "^ab", u"ab", {}, true},
      {__LINE__, "(^a|^b)c", u"", {u"ac", u"bc"}, true},
      {__LINE__, "^a|b", u"", {u"a", u"b"}, false},
      {__LINE__, "(?m:^a)", u"a", {}, false},
      {__LINE__, "\\b^a", u"a", {}, true},
      {__LINE__, "\\bconst\\b", u"const", {}, false},
      // Alternations: one literal per branch, or what every branch holds when that says more.
      {__LINE__, "unique_ptr|shared_ptr|weak_ptr", u"", {u"_ptr"}, false},
      {__LINE__, "foo|bar|bazz", u"", {u"foo", u"bar", u"bazz"}, false},
      {__LINE__, "(foo_handler|bar_handler)\\(", u"", {u"_handler("}, false},
      {__LINE__, "x(ab|cd)*y", u"x", {u"y"}, false},
      {__LINE__, "(abc|d*)e", u"", {u"e"}, false},  // a branch without a literal
      {__LINE__, "(ab)+c", u"ab", {u"c"}, false},
      {__LINE__, "(a|b)?cd", u"", {u"cd"}, false},  // what "cd", "acd" and "bcd" hold
      {__LINE__, "(abc){2}", u"abcabc", {}, false},
      {__LINE__, "(ab){1,2}x", u"ab", {u"abx"}, false},
      {__LINE__, "(?i:k)x", u"", {u"Kx", u"kx", u"\u212Ax"}, false},
      {__LINE__, "[0-9]+px", u"", {u"px"}, false},
      {__LINE__, "(a)\\1b", u"a", {u"b"}, false},
      {__LINE__, "a*", u"", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Program p = compile_pattern(c.pattern);
    EXPECT_EQ(p.prefix, c.prefix);
    EXPECT_EQ(p.required, c.required);
    EXPECT_EQ(p.anchored_start, c.anchored);
  }
}

// A prefix of small classes where the plain prefix says less; the required literals are then
// searched for only where they say more than it does.
TEST(Compile, FoldedPrefix) {
  struct Case {
    int line;
    std::string pattern;
    std::vector<std::u16string> folded;  // the units of each position
    bool required_searched;
  };
  const Case cases[] = {
      {__LINE__, "(?i:name)", {u"Nn", u"Aa", u"Mm", u"Ee"}, false},
      {__LINE__, "\\b(?i:ks)\\b", {u"Kk\u212A", u"Ss\u017F"}, false},
      {__LINE__, "(?i:ab)x*(?i:cde)", {u"Aa", u"Bb"}, true},
      {__LINE__, "[ab]cde", {u"ab", u"c", u"d", u"e"}, false},
      {__LINE__, "ab(?i:c)", {u"a", u"b", u"Cc"}, false},
      {__LINE__, "abc", {}, false},              // the plain prefix
      {__LINE__, "[a-d]x", {}, true},            // too many code points
      {__LINE__, "\\u{1F600}(?i:x)", {}, true},  // beyond U+FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Program p = compile_pattern(c.pattern);
    std::vector<std::u16string> folded;
    for (const auto& position : p.folded_prefix)
      folded.emplace_back(position.begin(), position.end());
    EXPECT_EQ(folded, c.folded);
    EXPECT_EQ(!p.required_finder.empty(), c.required_searched);
  }
}

// A run of one class that every match holds, looked for only where no literal is known.
TEST(Compile, RequiredRuns) {
  struct Case {
    int line;
    std::string pattern;
    int64_t length;
    std::vector<int32_t> members;  // some code points of the class
  };
  const Case cases[] = {
      {__LINE__, "[A-Z_]{10,}", 10, {'A', 'Z', '_'}},
      {__LINE__, "\\s([0-9a-f]{4})+", 4, {'0', 'f'}},
      {__LINE__, "[^x]{3,5}y?", 3, {'a', 0x1F600}},
      {__LINE__, "[ab]{2}", 0, {}},     // too short to be worth it
      {__LINE__, "x[0-9]{5}", 0, {}},   // a literal says more
      {__LINE__, "[0-9]{5}|a", 0, {}},  // not every match
      {__LINE__, "(?:[0-9]{5})?", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Program p = compile_pattern(c.pattern);
    EXPECT_EQ(p.run_length, c.length);
    EXPECT_EQ(p.run_class.has_value(), c.length > 0);
    for (int32_t m : c.members) EXPECT_TRUE(p.run_class->contains(m)) << m;
  }
}

}  // namespace
}  // namespace regexp::internal::ast
