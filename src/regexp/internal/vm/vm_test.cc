#include "regexp/internal/vm/vm.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/utf16.h"
#include "regexp/internal/parse/parse.h"
#include "regexp/internal/vm/test_backtracker.h"

namespace regexp::internal::vm {
namespace {

using Captures = std::vector<int64_t>;

parse::ParseFlags flags_of(std::string_view letters) {
  parse::ParseFlags f;
  f.multiline = letters.find('m') != std::string_view::npos;
  f.dot_all = letters.find('s') != std::string_view::npos;
  f.ignore_case = letters.find('i') != std::string_view::npos;
  return f;
}

Captures run(std::string_view pattern, std::string_view flags, std::u16string_view text) {
  const parse::ParseResult r = parse::parse(core::utf16::from_utf8(pattern), flags_of(flags));
  return vm(r.ast.compile(), text, r.group_count, r.has_backreference);
}

const std::u16string kEmoji = u"\U0001F600";

std::u16string lone(char16_t unit) {
  return std::u16string(1, unit);
}

TEST(Vm, AssertionHolds) {
  using K = ast::AssertionKind;
  struct Case {
    int line;
    K kind;
    std::u16string text;
    int64_t pos;
    bool holds;
  };
  const Case cases[] = {
      {__LINE__, K::BeginText, u"", 0, true},
      {__LINE__, K::BeginText, u"ab", 0, true},
      {__LINE__, K::BeginText, u"ab", 1, false},
      {__LINE__, K::BeginText, u"a\nb", 2, false},
      {__LINE__, K::EndText, u"", 0, true},
      {__LINE__, K::EndText, u"ab", 2, true},
      {__LINE__, K::EndText, u"ab", 1, false},
      {__LINE__, K::EndText, u"a\n", 1, false},
      // Only U+000A separates lines.
      {__LINE__, K::BeginLine, u"", 0, true},
      {__LINE__, K::BeginLine, u"a\nb", 0, true},
      {__LINE__, K::BeginLine, u"a\nb", 2, true},
      {__LINE__, K::BeginLine, u"a\nb", 1, false},
      {__LINE__, K::BeginLine, u"a\rb", 2, false},
      {__LINE__, K::BeginLine, u"a\r\nb", 2, false},
      {__LINE__, K::EndLine, u"", 0, true},
      {__LINE__, K::EndLine, u"a\nb", 3, true},
      {__LINE__, K::EndLine, u"a\nb", 1, true},
      {__LINE__, K::EndLine, u"a\nb", 0, false},
      {__LINE__, K::EndLine, u"a\r\nb", 1, false},
      {__LINE__, K::EndLine, u"a\r\nb", 2, true},
      // Word characters are ASCII letters, digits and the underscore.
      {__LINE__, K::WordBoundary, u"", 0, false},
      {__LINE__, K::WordBoundary, u"ab", 0, true},
      {__LINE__, K::WordBoundary, u"ab", 1, false},
      {__LINE__, K::WordBoundary, u"ab", 2, true},
      {__LINE__, K::WordBoundary, u"a b", 1, true},
      {__LINE__, K::WordBoundary, u"_9", 1, false},
      {__LINE__, K::WordBoundary, u"\u00e9", 0, false},
      {__LINE__, K::WordBoundary, kEmoji + u"foo", 2, true},
      {__LINE__, K::WordBoundary, kEmoji + u"foo", 1, false},  // inside the surrogate pair
      {__LINE__, K::WordBoundary, u"x" + lone(0xD800), 1, true},
      {__LINE__, K::NotWordBoundary, u"", 0, true},
      {__LINE__, K::NotWordBoundary, u"ab", 0, false},
      {__LINE__, K::NotWordBoundary, u"ab", 1, true},
      {__LINE__, K::NotWordBoundary, u"ab", 2, false},
      {__LINE__, K::NotWordBoundary, u"a b", 1, false},
      {__LINE__, K::NotWordBoundary, u"  ", 1, true},
      {__LINE__, K::NotWordBoundary, kEmoji + u"foo", 1, true},
      {__LINE__, K::NotWordBoundary, lone(0xDC00) + u"x", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(assertion_holds(c.kind, c.text, c.pos), c.holds);
  }
}

TEST(Vm, Matches) {
  struct Case {
    int line;
    std::string pattern;
    std::string flags;
    std::u16string text;
    Captures expected;  // empty: no match
  };
  const Case cases[] = {
      // Leftmost-first.
      {__LINE__, "a|ab", "", u"ab", {0, 1}},
      {__LINE__, "ab|a", "", u"ab", {0, 2}},
      {__LINE__, "a*?", "", u"aaa", {0, 0}},
      {__LINE__, "a+?", "", u"aaa", {0, 1}},
      {__LINE__, "a*", "", u"baaa", {0, 0}},
      {__LINE__, "a+", "", u"baaa", {1, 4}},
      {__LINE__, "(a+)(a*)", "", u"aaa", {0, 3, 0, 3, 3, 3}},
      {__LINE__, "(a+?)(a*)", "", u"aaa", {0, 3, 0, 1, 1, 3}},
      {__LINE__, "(a|ab)(c|bcd)(d*)", "", u"abcd", {0, 4, 0, 1, 1, 4, 4, 4}},
      {__LINE__, "x*", "", u"", {0, 0}},
      {__LINE__, "", "", u"", {0, 0}},
      {__LINE__, "", "", u"abc", {0, 0}},
      {__LINE__, "[]", "", u"abc", {}},
      {__LINE__, "[^]", "", u"abc", {0, 1}},
      {__LINE__, "[^]", "", u"\n", {0, 1}},
      {__LINE__, "(a)|b", "", u"b", {0, 1, -1, -1}},
      {__LINE__, "b(a)?", "", u"b", {0, 1, -1, -1}},
      {__LINE__, "c", "", u"abc", {2, 3}},
      {__LINE__, "a{2,3}", "", u"aaaa", {0, 3}},
      {__LINE__, "a{2,3}?", "", u"aaaa", {0, 2}},
      {__LINE__, "a{2}", "", u"a", {}},
      {__LINE__, "a{0}b", "", u"ab", {1, 2}},
      {__LINE__, "(ab){2,}", "", u"abababx", {0, 6, 4, 6}},
      // Empty loops end.
      {__LINE__, "(a*)*", "", u"aab", {0, 2, 0, 2}},
      {__LINE__, "(a*)*", "", u"b", {0, 0, 0, 0}},
      {__LINE__, "(|a)+", "", u"aa", {0, 0, 0, 0}},
      // The empty third pass meets the loop's split at a position it already entered, so
      // the second pass's capture stands.
      {__LINE__, "(a|)+b", "", u"aab", {0, 3, 1, 2}},
      {__LINE__, "(?:a*)+?b", "", u"aab", {0, 3}},
      {__LINE__, "(a*)+$", "", u"aa", {0, 2, 0, 2}},
      // Back-references.
      {__LINE__, "(a*)b\\1", "", u"b", {0, 1, 0, 0}},
      {__LINE__, "(a)?b\\1", "", u"b", {0, 1, -1, -1}},
      {__LINE__, "(a)\\1", "i", u"aA", {}},
      {__LINE__, "(a)\\1", "", u"aa", {0, 2, 0, 1}},
      {__LINE__, "(\\w+) \\1", "", u"say hello hello there", {4, 15, 4, 9}},
      {__LINE__, "(?<w>[a-z]+)-\\k<w>", "", u"ab-abc ab-ab", {0, 5, 0, 2}},
      {__LINE__, "(?<w>[a-z]+)-\\k<w>\\b", "", u"ab-abc ab-ab", {7, 12, 7, 9}},
      {__LINE__, "(a|b)*\\1", "", u"abb", {0, 3, 1, 2}},
      {__LINE__, "(.)\\1", "", kEmoji + kEmoji, {0, 4, 0, 2}},
      {__LINE__, "(x)?\\1y", "", u"y", {0, 1, -1, -1}},
      // Anchors and lines.
      {__LINE__, "^b", "m", u"a\nb", {2, 3}},
      {__LINE__, "^b", "", u"a\nb", {}},
      {__LINE__, "a$", "m", u"a\nb", {0, 1}},
      {__LINE__, "a$", "m", u"a\r\nb", {}},
      {__LINE__, "a$", "", u"a\nb", {}},
      {__LINE__, "^$", "m", u"a\n\nb", {2, 2}},
      {__LINE__, "$", "", u"ab", {2, 2}},
      {__LINE__, "^", "", u"ab", {0, 0}},
      {__LINE__, "(?m:^b)|c", "", u"a\nb", {2, 3}},
      {__LINE__, "a.c", "", u"a\nc", {}},
      {__LINE__, "a.c", "s", u"a\nc", {0, 3}},
      {__LINE__, "a(?s:.)c", "", u"a\nc", {0, 3}},
      // Word boundaries.
      {__LINE__, "\\bfoo", "", kEmoji + u"foo", {2, 5}},
      {__LINE__, "\\b\u00e9", "", u"\u00e9", {}},
      {__LINE__, "\\Bb", "", u"ab b", {1, 2}},
      {__LINE__, "\\bb\\b", "", u"ab b", {3, 4}},
      {__LINE__, "o\\b", "", u"foo_bar foo", {10, 11}},
      {__LINE__, "\\B", "", u"", {0, 0}},
      {__LINE__, "\\b", "", u"", {}},
      // Code points.
      {__LINE__, "^.$", "", kEmoji, {0, 2}},
      {__LINE__, "^..$", "", kEmoji, {}},
      {__LINE__, "\\u{1F600}", "", u"a" + kEmoji, {1, 3}},
      {__LINE__, "[\\u{1F600}-\\u{1F64F}]+", "", u"x" + kEmoji + kEmoji, {1, 5}},
      {__LINE__, "\\p{So}", "", u"a" + kEmoji, {1, 3}},
      // The start filters: a literal prefix found past a near miss, a required literal
      // missing or present, an anchored start.
      {__LINE__, "abc", "", u"ab abd abc", {7, 10}},
      {__LINE__, "(ab)c", "", u"ab abd abc", {7, 10, 7, 9}},
      {__LINE__, "[xa]bc", "", u"ab abd abc", {7, 10}},
      {__LINE__, "x.*yz", "", u"x y xyz", {0, 7}},
      {__LINE__, "x.*yz", "", u"x y xy z", {}},
      // Thirty-two spellings of the first branch and the second hold "12", the third does not.
      {__LINE__, "abcde12|12|c", "i", u"C", {0, 1}},
      {__LINE__, "abcde12|12|c|de", "i", u"xDE", {1, 3}},
      {__LINE__, "abcde\\u{7FFFF}|\\u{7FFFF}|c", "i", u"c", {0, 1}},
      {__LINE__, "^ab", "", u"ab", {0, 2}},
      {__LINE__, "^ab", "", u"xab", {}},
      {__LINE__, "^ab", "m", u"xab", {}},
      {__LINE__, "^ab", "m", u"x\nab", {2, 4}},
      {__LINE__, "\\u{1F600}x", "", u"\U0001F600y\U0001F600x", {3, 6}},
      // A run of one class that every match holds: long enough, too short, broken by another
      // code point, of code points beyond the 16-bit range.
      {__LINE__, "[A-Z_]{3,}", "", u"ab CD_E", {3, 7}},
      {__LINE__, "[A-Z_]{3,}", "", u"ab CD e", {}},
      {__LINE__, "x([ab]{3})", "", u"xab xabab", {4, 8, 5, 8}},
      {__LINE__, "[^a]{3}", "", kEmoji + kEmoji + u"a" + kEmoji + kEmoji + kEmoji, {5, 11}},
      {__LINE__, "[^a]{3}", "", kEmoji + u"a" + kEmoji + lone(0xD800) + kEmoji, {}},
      // A lone surrogate matches no class, but the search steps over it.
      {__LINE__, "[^]", "", lone(0xD800), {}},
      {__LINE__, ".", "s", lone(0xDC00) + u"x", {1, 2}},
      {__LINE__, "abc", "", lone(0xDC00) + u"abc", {1, 4}},
      {__LINE__, "abc", "", lone(0xD800) + u"abc", {1, 4}},
      {__LINE__, "x\\b", "", u"x" + lone(0xD800), {0, 1}},
      {__LINE__, "(b)\\1", "", lone(0xDC00) + u"bb", {1, 3, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(run(c.pattern, c.flags, c.text), c.expected);
  }
}

// A case-folded prefix leads the search: the machine finds what the backtracker, which looks at
// every start, finds, letters whose fold partners lie outside ASCII (the Kelvin sign, the long
// s, the final sigma) among them; a partner beyond U+FFFF leaves the prefix off.
TEST(Vm, CaseFoldedPrefixFindsWhatEveryStartFinds) {
  struct Case {
    int line;
    std::string pattern;
    std::u16string text;
    Captures expected;
    bool folded;  // whether the program has a folded prefix
  };
  const Case cases[] = {
      {__LINE__, "(?i:namespace)", u"x NameSpace y", {2, 11}, true},
      {__LINE__, "(?i:namespace)", u"NAMESPA", {}, true},
      {__LINE__, "(?i:namespace)", u"name\u017Fpace", {0, 9}, true},
      {__LINE__, "(?i:namespace)", u"namespaces namespace", {0, 9}, true},
      {__LINE__, "(?i:namespace)", lone(0xD800) + u"NAMESPACE", {1, 10}, true},
      {__LINE__, "(?i:kelvin)", u"\u212Aelvin", {0, 6}, true},
      {__LINE__, "(?i:kelvin)", u"\u212Aelvi", {}, true},
      {__LINE__, "(?i:ask)", u"A\u017F\u212A", {0, 3}, true},
      {__LINE__, "(?i:k)", u"ab\u212A", {2, 3}, true},
      {__LINE__, "(?i:ss)x", u"S\u017FX S\u017Fx", {4, 7}, true},
      {__LINE__, "(?i:\u03C3)x", u"\u03C2x", {0, 2}, true},
      {__LINE__, "(?i:\u00E9)t", u"\u00C9T \u00C9t", {3, 5}, true},
      {__LINE__, "\\b(?i:const)\\b", u"CONSTexpr Const", {10, 15}, true},
      {__LINE__, "(?i:ab)\\w+", u"xxAbc", {2, 5}, true},
      {__LINE__, "(?i:a(b))c", u"ABc", {0, 3, 1, 2}, true},
      {__LINE__, "[ab]c", u"xbc", {1, 3}, true},
      {__LINE__, "[a-d]c", u"xbc", {1, 3}, false},                   // four code points: too many
      {__LINE__, "(?i:\\u{1F600}x)", kEmoji + u"X", {0, 3}, false},  // a prefix of code points
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const parse::ParseResult r = parse::parse(core::utf16::from_utf8(c.pattern), {});
    const ast::Program program = r.ast.compile();
    EXPECT_EQ(!program.folded_prefix.empty(), c.folded);
    EXPECT_EQ(vm(program, c.text, r.group_count, false), c.expected);
    EXPECT_EQ(backtrack(program, c.text, r.group_count), c.expected);
  }
  // Every text of up to four letters that fold together with "k" and "s", and a few others.
  std::vector<std::u16string> texts = {u""};
  for (std::size_t i = 0; i < texts.size() && texts[i].size() < 4; ++i) {
    for (char16_t u : {u'k', u'K', u'\u212A', u's', u'S', u'\u017F', u'x', u'-'}) {
      texts.push_back(texts[i] + u);
    }
  }
  for (const char* pattern : {"(?i:ks)", "(?i:sk)x", "\\b(?i:sks)", "(?i:k)-?(?i:s)", "(?i:sss)"}) {
    SCOPED_TRACE(pattern);
    const parse::ParseResult r = parse::parse(core::utf16::from_utf8(pattern), {});
    const ast::Program program = r.ast.compile();
    ASSERT_FALSE(program.folded_prefix.empty());
    for (const std::u16string& text : texts) {
      ASSERT_EQ(vm(program, text, r.group_count, false), backtrack(program, text, r.group_count))
          << core::utf16::to_utf8(text);
    }
  }
}

// The search for a run of one class before the machine runs, which steps over the text by the
// run's length where the class lies below the surrogates, never loses a match.
TEST(Vm, RequiredRunFindsEveryRun) {
  std::vector<std::u16string> texts = {u""};
  for (std::size_t i = 0; i < texts.size() && texts[i].size() < 7; ++i) {
    for (const std::u16string& u : {std::u16string(u"A"), std::u16string(u"a"), lone(0xD800)}) {
      texts.push_back(texts[i] + u);
    }
  }
  for (const char* pattern : {"[A-Z_]{3,}", "\\w?[A-Z]{4}", "[^a]{3}", "[A-E\\u{1F600}]{3}"}) {
    SCOPED_TRACE(pattern);
    const parse::ParseResult r = parse::parse(core::utf16::from_utf8(pattern), {});
    const ast::Program program = r.ast.compile();
    ASSERT_TRUE(program.run_class.has_value());
    for (std::u16string text : texts) {
      for (const std::u16string& with : {std::u16string(), kEmoji}) {
        text += with;
        ASSERT_EQ(vm(program, text, r.group_count, false), backtrack(program, text, r.group_count))
            << core::utf16::to_utf8(text);
      }
    }
  }
}

TEST(Vm, UnicodeClassesAndCaseAcrossScripts) {
  struct Case {
    int line;
    std::string pattern;
    std::string flags;
    std::u16string text;
    bool matches;
  };
  const Case cases[] = {
      {__LINE__, "^\\p{L}+$", "", u"\u65e5\u672c\u8a9e", true},   // CJK
      {__LINE__, "^\\p{L}+$", "", u"\u0928\u092e", true},         // Devanagari letters
      {__LINE__, "^\\p{L}+$", "", u"\u0928\u092e\u0947", false},  // a vowel sign is a mark
      {__LINE__, "^\\p{L}\\p{M}$", "", u"\u0928\u0947", true},
      {__LINE__, "^\\p{Lu}\\p{Ll}+$", "", u"\u0416\u0443\u043a", true},  // Жук
      {__LINE__, "^\\P{L}+$", "", u"123 !", true},
      {__LINE__, "^[\\p{N}\\p{P}]+$", "", u"\u0663\u060c", true},  // Arabic-Indic 3, comma
      {__LINE__, "^\\p{Nd}$", "", u"\U0001D7CE", true},            // mathematical bold 0
      {__LINE__, "^\\d$", "", u"\u0663", false},                   // \d is ASCII only
      {__LINE__, "^\\w$", "", u"\u00e9", false},
      {__LINE__, "^\\s+$", "", u"\t\u00a0\u2028\u3000\ufeff", true},
      {__LINE__, "^\\s$", "", u"\u0085", false},
      {__LINE__, "^\\S$", "", u"\u0085", true},
      {__LINE__, "stra\u00dfe", "i", u"STRA\u00dfE", true},
      {__LINE__, "\u03c3", "i", u"\u03a3", true},  // σ, Σ
      {__LINE__, "\u03c3", "i", u"\u03c2", true},  // σ, ς
      {__LINE__, "[\u03c3]", "i", u"\u03c2", true},
      {__LINE__, "\u0436", "i", u"\u0416", true},  // ж, Ж
      {__LINE__, "k", "i", u"\u212a", true},       // KELVIN SIGN
      {__LINE__, "\u212a", "i", u"k", true},
      {__LINE__, "s", "i", u"\u017f", true},  // LONG S
      {__LINE__, "[a-z]+", "i", u"\u212a", true},
      {__LINE__, "\u0561", "i", u"\u0531", true},          // Armenian
      {__LINE__, "\U00010428", "i", u"\U00010400", true},  // Deseret
      {__LINE__, "\U0001E922", "i", u"\U0001E900", true},  // Adlam
      {__LINE__, "\u13a0", "i", u"\uab70", true},          // Cherokee
      {__LINE__, "\u1c8a", "i", u"\u1c89", true},          // new in 16.0
      {__LINE__, "abc", "", u"ABC", false},
      {__LINE__, "(?i:a)b", "", u"Ab", true},
      {__LINE__, "(?i:a)b", "", u"AB", false},
      {__LINE__, "\\u0041", "i", u"a", false},  // escapes are not folded
      {__LINE__, "\\p{Lu}", "i", u"a", false},  // tables are not folded
      {__LINE__, "[^k]", "i", u"\u212a", false},
      {__LINE__, "[^k]", "i", u"K", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(!run(c.pattern, c.flags, c.text).empty(), c.matches);
  }
}

// Random small patterns over {a, b} against every text of up to five letters.
std::string random_pattern(std::mt19937& rng, int depth, int& groups, bool& closed_group) {
  auto pick = [&](int n) {
    return static_cast<int>(rng() % n);
  };
  if (depth <= 0) {
    static const char* atoms[] = {"a", "b", ".", "[ab]", "[^a]", "^", "$", "\\b", "\\B", ""};
    const int k = pick(closed_group ? 11 : 10);
    if (k == 10) return "\\1";
    return atoms[k];
  }
  switch (pick(9)) {
    case 0: {
      const bool first = groups == 0;
      ++groups;
      std::string inner = random_pattern(rng, depth - 1, groups, closed_group);
      if (first) closed_group = true;
      return "(" + inner + ")";
    }
    case 1:
      return "(?:" + random_pattern(rng, depth - 1, groups, closed_group) + ")" +
             (pick(2) ? "*" : "+?");
    case 2:
      return random_pattern(rng, depth - 1, groups, closed_group) + "|" +
             random_pattern(rng, depth - 1, groups, closed_group);
    case 3:
      return "(?:" + random_pattern(rng, depth - 1, groups, closed_group) + ")" +
             (pick(2) ? "?" : "{1,2}");
    case 4:
      return "(?:" + random_pattern(rng, depth - 1, groups, closed_group) + ")" +
             (pick(2) ? "*?" : "??");
    default:
      return random_pattern(rng, depth - 1, groups, closed_group) +
             random_pattern(rng, depth - 1, groups, closed_group);
  }
}

TEST(Vm, AgreesWithBacktracker) {
  std::vector<std::u16string> texts = {u""};
  for (std::size_t i = 0; i < texts.size() && texts[i].size() < 5; ++i) {
    texts.push_back(texts[i] + u"a");
    texts.push_back(texts[i] + u"b");
  }
  std::mt19937 rng(20261221);
  int checked = 0;
  for (int n = 0; n < 1500; ++n) {
    int groups = 0;
    bool closed = false;
    const std::string pattern = random_pattern(rng, 3, groups, closed);
    parse::ParseResult r = [&] {
      return parse::parse(core::utf16::from_utf8(pattern), {});
    }();
    const ast::Program program = r.ast.compile();
    ASSERT_EQ(static_cast<int64_t>(program.instrs.size()),
              r.ast.program_size() + ast::kProgramFrameSize)
        << pattern;
    for (const std::u16string& text : texts) {
      const Captures want = backtrack(program, text, r.group_count);
      const Captures got = vm(program, text, r.group_count, r.has_backreference);
      ASSERT_EQ(got, want) << "pattern " << pattern << " text " << core::utf16::to_utf8(text);
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

// Texts for back-reference patterns: every text of up to four letters of {a, b, A} (the capital
// for case folding, which a back-reference does not apply) and of five up to `longest` of {a, b}.
std::vector<std::u16string> backref_texts(std::size_t longest) {
  std::vector<std::u16string> texts = {u""};
  for (std::size_t i = 0; i < texts.size() && texts[i].size() < 4; ++i) {
    for (char16_t c : {u'a', u'b', u'A'}) texts.push_back(texts[i] + c);
  }
  std::vector<std::u16string> ab = {u""};
  for (std::size_t i = 0; i < ab.size() && ab[i].size() < longest; ++i) {
    for (char16_t c : {u'a', u'b'}) ab.push_back(ab[i] + c);
  }
  for (const std::u16string& text : ab) {
    if (text.size() >= 5) texts.push_back(text);
  }
  return texts;
}

// Steps within which the backtracking search must finish on the small patterns and texts of the
// cross-checks: far more than they need, far less than its budget.
constexpr int64_t kSmallSearchSteps = 5000;

// The machine with back-references against the backtracker: the backtracking search alone,
// which must finish, remembering failed states from the start and never; the thread list alone
// (budget 0); the backtracking search cut off after a few steps (fewer and more from text to
// text), the thread list going on; and the machine as it runs.
void expect_backref_runs_agree(const std::string& pattern, std::string_view flags,
                               const std::vector<std::u16string>& texts) {
  const parse::ParseResult r = parse::parse(core::utf16::from_utf8(pattern), flags_of(flags));
  ASSERT_TRUE(r.has_backreference) << pattern;
  const ast::Program program = r.ast.compile();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::u16string& text = texts[i];
    const int64_t budget = 1 + static_cast<int64_t>(i * 7 % 60);
    const Captures want = backtrack(program, text, r.group_count);
    SCOPED_TRACE("pattern " + pattern + " flags " + std::string(flags) + " text " +
                 core::utf16::to_utf8(text));
    ASSERT_EQ(backtracking_search(program, text, r.group_count, kSmallSearchSteps, 0), want);
    ASSERT_EQ(backtracking_search(program, text, r.group_count, kSmallSearchSteps, INT64_MAX),
              want);
    ASSERT_EQ(vm(program, text, r.group_count, true, 0), want);
    ASSERT_EQ(vm(program, text, r.group_count, true, budget), want);
    ASSERT_EQ(vm(program, text, r.group_count, true), want);
  }
}

TEST(Vm, BackReferencesAgreeWithBacktracker) {
  struct Case {
    int line;
    std::string pattern;
    std::string flags;
  };
  const Case cases[] = {
      // Nested groups, the inner one repeated.
      {__LINE__, "((a)|b)+\\2", ""},
      {__LINE__, "((a|b)(\\2))+\\1", ""},
      {__LINE__, "(a(b)?)+\\2", ""},
      {__LINE__, "((a*)b)*\\2\\1", ""},
      // Alternations, the preferred side first.
      {__LINE__, "(a|ab)(b|)\\2\\1", ""},
      {__LINE__, "(a|b)\\1|(b)a\\2", ""},
      {__LINE__, "(?:(a)|(b))+\\1\\2", ""},
      // Greedy and lazy loops inside and around the group.
      {__LINE__, "(a+)\\1", ""},
      {__LINE__, "(a+?)\\1", ""},
      {__LINE__, "(a*?)b\\1", ""},
      {__LINE__, "(a*)b*\\1$", ""},
      {__LINE__, "(a*)(a*)\\2\\1$", ""},
      {__LINE__, "(a+?)+?\\1", ""},
      {__LINE__, "([ab]+)\\1", ""},
      {__LINE__, "([ab]+?)\\1$", ""},
      {__LINE__, "(a{1,2})\\1{2}", ""},
      {__LINE__, "(a*)[ab]*\\1", ""},
      // The possessive form of a loop over a class that its way out cannot begin with.
      {__LINE__, "(a+)b+\\1", ""},
      {__LINE__, "([^b]*)b\\1", ""},
      {__LINE__, "(a+)(?:b|$)\\1", ""},
      {__LINE__, "(\\w+)\\s*\\1\\b", ""},
      // Empty captures: a reference to them, or to a group that took no part, passes.
      {__LINE__, "()\\1a", ""},
      {__LINE__, "(a?)\\1b", ""},
      {__LINE__, "(b)?a\\1", ""},
      {__LINE__, "(?:(a*)\\1)*b", ""},
      {__LINE__, "(?:(a*)\\1)+$", ""},
      {__LINE__, "(|a)+\\1b", ""},
      {__LINE__, "(a*)*\\1b", ""},
      // Case folding leaves the reference exact.
      {__LINE__, "(a)\\1", "i"},
      {__LINE__, "(?i:(a+))\\1", ""},
      {__LINE__, "(a|b)(?i:\\1)", ""},
      {__LINE__, "(?i:(a)b)\\1", ""},
      // Anchors, boundaries and named references.
      {__LINE__, "^(a|b)\\1$", "m"},
      {__LINE__, "\\b(\\w+)\\1\\b", ""},
      {__LINE__, "(?<x>a|b)\\k<x>+", ""},
      // Walks too long to tell one from another: every instruction that two edges lead to is
      // remembered.
      {__LINE__, "(a)(?:|\\b){40}\\1", ""},
      {__LINE__, "(a|b)(?:|){40}\\1", ""},
  };
  const std::vector<std::u16string> texts = backref_texts(6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    expect_backref_runs_agree(c.pattern, c.flags, texts);
  }
}

// Random patterns with back-references to any closed group: nested and repeated groups,
// alternations, greedy and lazy loops, case-folded parts, named groups.
class BackrefPatterns {
 public:
  explicit BackrefPatterns(std::mt19937& rng) : rng_(rng) {}

  std::string make(int depth) {
    if (depth <= 0) {
      static const char* atoms[] = {"a", "b", "A", "[ab]", "[^b]", ".", "", "\\b", "^", "$"};
      const int k = pick(closed_.empty() ? 10 : 15);
      if (k < 10) return atoms[k];
      const auto [index, named] = closed_[pick(static_cast<int>(closed_.size()))];
      return named ? "\\k<g" + std::to_string(index) + ">" : "\\" + std::to_string(index);
    }
    static const char* quantifiers[] = {"*", "+", "?", "*?", "+?", "??", "{0,2}", "{1,}", "{2}"};
    switch (pick(8)) {
      case 0:
      case 1: {
        const int index = ++groups_;
        const bool named = pick(4) == 0;
        const std::string inner = make(depth - 1);
        closed_.emplace_back(index, named);
        const std::string group =
            (named ? "(?<g" + std::to_string(index) + ">" : "(") + inner + ")";
        return pick(2) ? group : group + quantifiers[pick(9)];
      }
      case 2:
        return "(?:" + make(depth - 1) + ")" + quantifiers[pick(9)];
      case 3:
        return make(depth - 1) + "|" + make(depth - 1);
      case 4:
        return "(?i:" + make(depth - 1) + ")";
      default:
        return make(depth - 1) + make(depth - 1);
    }
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % n); }

  std::mt19937& rng_;
  int groups_ = 0;
  std::vector<std::pair<int, bool>> closed_;  // group index, whether named
};

TEST(Vm, AgreesWithBacktrackerOnBackReferencePatterns) {
  const std::vector<std::u16string> texts = backref_texts(5);
  std::mt19937 rng(20270101);
  int checked = 0;
  while (checked < 200) {
    BackrefPatterns patterns(rng);
    const std::string pattern = patterns.make(3) + patterns.make(2);
    if (pattern.find('\\') == std::string::npos ||
        !parse::parse(core::utf16::from_utf8(pattern), {}).has_backreference) {
      continue;
    }
    static const char* flags[] = {"", "", "i", "m"};
    expect_backref_runs_agree(pattern, flags[rng() % 4], texts);
    if (HasFatalFailure()) return;
    ++checked;
  }
}

// Random patterns of literals over {a, b, c}: alternations of short words, small classes,
// case-folded groups, optional and repeated parts, runs of a class, so that what the prefilter
// requires comes from every kind of node.
std::string literal_pattern(std::mt19937& rng, int depth) {
  auto pick = [&](int n) {
    return static_cast<int>(rng() % n);
  };
  auto word = [&] {
    std::string w;
    for (int k = 1 + pick(3); k > 0; --k) w += static_cast<char>('a' + pick(3));
    return w;
  };
  if (depth <= 0) {
    switch (pick(8)) {
      case 0:
        return std::string("[ab]");
      case 1:
        return std::string("(?i:") + word() + ")";
      case 2:
        return std::string("\\b");
      case 3:
        return std::string(pick(2) ? "[ab]{3,}" : "[^a]{3}");
      default:
        return word();
    }
  }
  switch (pick(7)) {
    case 0:
      return literal_pattern(rng, depth - 1) + "|" + literal_pattern(rng, depth - 1);
    case 1:
      return "(" + literal_pattern(rng, depth - 1) + "|" + literal_pattern(rng, depth - 1) + ")";
    case 2:
      return "(?:" + literal_pattern(rng, depth - 1) + ")" + (pick(2) ? "?" : "+");
    case 3:
      return "(?:" + literal_pattern(rng, depth - 1) + "){1,2}";
    case 4:
      return literal_pattern(rng, depth - 1) + "." + literal_pattern(rng, depth - 1);
    default:
      return literal_pattern(rng, depth - 1) + literal_pattern(rng, depth - 1);
  }
}

// What the prefilter requires never keeps the machine from a match: on every text of up to four
// letters of {a, b, c, A} the machine and the backtracker agree.
TEST(Vm, AgreesWithBacktrackerOnLiteralPatterns) {
  std::vector<std::u16string> texts = {u""};
  for (std::size_t i = 0; i < texts.size() && texts[i].size() < 4; ++i) {
    for (char16_t c : {u'a', u'b', u'c', u'A'}) texts.push_back(texts[i] + c);
  }
  std::mt19937 rng(20261227);
  int with_required = 0;
  for (int n = 0; n < 250; ++n) {
    const std::string pattern = literal_pattern(rng, 2 + n % 2);
    const parse::ParseResult r = parse::parse(core::utf16::from_utf8(pattern), {});
    const ast::Program program = r.ast.compile();
    with_required += !program.required.empty();
    for (const std::u16string& text : texts) {
      ASSERT_EQ(vm(program, text, r.group_count, false), backtrack(program, text, r.group_count))
          << "pattern " << pattern << " text " << core::utf16::to_utf8(text);
    }
  }
  EXPECT_GT(with_required, 125) << with_required;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Patterns that blow up backtracking matchers, run on texts that make them fail late. Each
// must end with the right answer; none may take exponential time.
TEST(Vm, HostilePatternsFinish) {
  const std::u16string as(1000, u'a');
  struct Case {
    int line;
    std::string pattern;
    std::u16string text;
    bool matches;
  };
  const Case cases[] = {
      {__LINE__, "(a*)*b", as, false},
      {__LINE__, "(a|a)*b", as, false},
      {__LINE__, "(a|aa)+$", as + u"b", false},
      {__LINE__, "(?:a+)+b", as, false},
      {__LINE__, "(a?){30}a{30}", std::u16string(30, u'a'), true},
      {__LINE__, "(x+x+)+y", std::u16string(1000, u'x'), false},
      {__LINE__, "(.*){20}z", as, false},
      {__LINE__, repeat("(?:a|b|c|d)", 300) + "z", as, false},
      {__LINE__, "(\\w+\\s?)+$", std::u16string(1000, u'w') + u"!", false},
      {__LINE__, "(?:(?:(?:a*)*)*)*" + repeat("a", 10) + "b", as, false},
      // With back-references: bounded by the work budget.
      {__LINE__, "(a*)*\\1b", as, false},
      {__LINE__, "((a|a)*)*\\2b", as, false},
      {__LINE__, "(a*)\\1\\1$", std::u16string(9, u'a'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(!run(c.pattern, "", c.text).empty(), c.matches);
  }
}

TEST(Vm, BacktrackingGivesWayToTheThreadList) {
  // Both ways through "(a|a)" lead on alike, so the thread list merges them, while a
  // backtracking search that does not yet remember failed states tries every way through the 30
  // letters before the next start. Cut off before it remembers, it runs out of steps, and the
  // thread list finds the match behind the letters.
  const parse::ParseResult r = parse::parse(u"(?:(a|a)*c|(b)\\2)", {});
  const ast::Program program = r.ast.compile();
  const std::u16string text = std::u16string(30, u'a') + u"bb";
  const Captures want = {30, 32, -1, -1, 30, 31};
  const int64_t early = kRememberFailuresAfter - 1;
  EXPECT_EQ(backtracking_search(program, text, r.group_count, early), std::nullopt);
  EXPECT_EQ(vm(program, text, r.group_count, true, early), want);
  EXPECT_EQ(vm(program, text, r.group_count, true, 0), want);
  EXPECT_EQ(backtracking_search(program, text, r.group_count, kMaxBacktrackWork), want);
  EXPECT_EQ(vm(program, text, r.group_count, true), want);
  // Cut off anywhere in a search that ends within its budget, it gives the same answer.
  const parse::ParseResult w = parse::parse(u"(\\w+)\\s+(\\w+) \\1\\2", {});
  const ast::Program words = w.ast.compile();
  const std::u16string line = u"ab ab abc abcab ab abab";
  const Captures exact = backtrack(words, line, w.group_count);
  ASSERT_FALSE(exact.empty());
  for (int64_t budget = 0; budget < 400; ++budget) {
    SCOPED_TRACE(budget);
    ASSERT_EQ(vm(words, line, w.group_count, true, budget), exact);
  }
}

TEST(Vm, BacktrackingRemembersFailedStates) {
  // Both sides of "a|a" lead on to the same state, so there are 2^40 ways over 40 letters and
  // none is followed by "c". Trying each runs out of steps; remembering the states that failed
  // leaves one way per letter, as the thread list's merging does.
  const parse::ParseResult r = parse::parse(u"(b?)(?:a|a)*\\1c", {});
  const ast::Program program = r.ast.compile();
  const std::u16string as(40, u'a');
  EXPECT_EQ(backtracking_search(program, as, r.group_count, kMaxBacktrackWork, INT64_MAX),
            std::nullopt);
  EXPECT_EQ(backtracking_search(program, as, r.group_count, kMaxBacktrackWork), Captures{});
  EXPECT_EQ(backtracking_search(program, as, r.group_count, kMaxBacktrackWork, 0), Captures{});
  EXPECT_EQ(vm(program, as, r.group_count, true, 0), Captures{});
  // Behind a "b" the reference is not empty, and the match lies behind the letters.
  const std::u16string text = u"b" + as + u"bc";
  const Captures want = {0, 43, 0, 1};
  EXPECT_EQ(vm(program, text, r.group_count, true, 0), want);
  EXPECT_EQ(backtracking_search(program, text, r.group_count, kMaxBacktrackWork), want);
  EXPECT_EQ(backtracking_search(program, text, r.group_count, kMaxBacktrackWork, 0), want);
}

TEST(Vm, BudgetStopsRunsWithBackReferences) {
  // Every text position starts new threads that a back-reference keeps apart; the run gives
  // up rather than grow without bound, reporting no match.
  const std::u16string text = std::u16string(20000, u'a') + u"c";
  EXPECT_TRUE(run("(a*)*(a*)*\\1\\2c?b", "", text).empty());
  // Far below the budget the answer is exact.
  const parse::ParseResult r = parse::parse(u"(a*)*(a*)*\\1\\2c?b", {});
  const ast::Program program = r.ast.compile();
  const Captures exact = vm(program, u"aab", r.group_count, true);
  EXPECT_EQ(exact, backtrack(program, u"aab", r.group_count));
  EXPECT_EQ(exact.size(), 6u);
  // An ordinary back-reference search over a long line stays exact.
  std::u16string line;
  for (int i = 0; i < 150; ++i) line += u"word" + core::utf16::from_utf8(std::to_string(i)) + u" ";
  line += u"repeat repeat end";
  const parse::ParseResult w = parse::parse(u"\\b(\\w+) \\1\\b", {});
  const ast::Program words = w.ast.compile();
  const Captures found = vm(words, line, w.group_count, true);
  EXPECT_EQ(found, backtrack(words, line, w.group_count));
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(line.substr(found[0], found[1] - found[0]), u"repeat repeat");
}

}  // namespace
}  // namespace regexp::internal::vm
