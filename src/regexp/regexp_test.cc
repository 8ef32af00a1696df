/*
 * Tests the engine through its public calls, compile and execute, from flags and captures to error
 * texts and oversized patterns. The table-driven tests run each row under a SCOPED_TRACE of its
 * own source line, so a failure names the row that caused it. Searched texts are kept in named
 * variables wherever a result is read later, because a MatchResult only views them.
 */
#include "regexp/regexp.h"

#include <gtest/gtest.h>

#include "core/utf16.h"
#include "regexp/internal/parse/parse.h"

namespace regexp {
namespace {

// Unknown flag letters and the order of flags must make no difference. In the "^b.$" rows on
// "a\nb\n", m lets ^ match after the first line feed; with s the dot then takes the last line feed
// and $ matches at the end, while without s the dot has nothing left to take.
TEST(Regexp, CompileFlagsAndExecute) {
  struct Case {
    int line;
    std::string pattern;
    std::string flags;
    std::u16string input;
    bool matched;
  };
  const Case cases[] = {
      {__LINE__, "", "", u"", true},
      {__LINE__, "", "", u"abc", true},
      {__LINE__, "a", "x", u"a", true},
      {__LINE__, "A", "i", u"a", true},
      {__LINE__, "A", "", u"a", false},
      {__LINE__, "a.c", "s", u"a\nc", true},
      {__LINE__, "a.c", "", u"a\nc", false},
      {__LINE__, "^b", "m", u"a\nb", true},
      {__LINE__, "^b", "", u"a\nb", false},
      {__LINE__, "^b$", "ims", u"a\nB", true},
      {__LINE__, "^b$", "mi", u"a\nB", true},
      {__LINE__, "^b.$", "xyzsm", u"a\nb\n", true},
      {__LINE__, "^b.$", "xyzm", u"a\nb\n", false},
      {__LINE__, "caf\u00e9", "", u"un caf\u00e9", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Regexp re = compile(c.pattern, c.flags);
    EXPECT_EQ(re.execute(c.input).matched(), c.matched);
  }
}

TEST(Regexp, MatchResultViews) {
  const Regexp re = compile("b");
  const std::u16string abc = u"abc";
  const MatchResult hit = re.execute(abc);
  ASSERT_TRUE(hit.matched());
  EXPECT_EQ(hit.captures, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(hit.before, u"a");
  EXPECT_EQ(hit.after, u"c");
  // Comparing pointers shows that the result views the caller's text; equal contents would also
  // pass for a copy.
  EXPECT_EQ(hit.input.data(), abc.data());

  const std::u16string xyz = u"xyz";
  const MatchResult miss = re.execute(xyz);
  EXPECT_FALSE(miss.matched());
  EXPECT_TRUE(miss.captures.empty());
  EXPECT_EQ(miss.before, u"xyz");
  EXPECT_TRUE(miss.after.empty());
  // An empty view compares equal wherever it points, so its position at the end of the text is
  // checked by address.
  EXPECT_EQ(miss.after.data(), xyz.data() + xyz.size());
}

TEST(Regexp, ReusedRegexpGivesIndependentResults) {
  const Regexp re = compile("(?<letter>[xy])(\\d)?");
  // Group 0, the whole match, is counted too: 1 + the named group + the digit group.
  EXPECT_EQ(re.group_count(), 3);
  EXPECT_EQ(re.group_names(), (std::map<std::string, int>{{"letter", 1}}));
  const std::u16string x = u"-x", y = u"y7";
  const MatchResult first = re.execute(x);
  const MatchResult second = re.execute(y);
  // Read only after the second search, so captures shared between results would show up here. In
  // "-x" the match and the letter both span 1 to 2, and the optional digit took no part, hence -1,
  // -1.
  EXPECT_EQ(first.captures, (std::vector<int64_t>{1, 2, 1, 2, -1, -1}));
  EXPECT_EQ(second.captures, (std::vector<int64_t>{0, 2, 0, 1, 1, 2}));
  // The result points at the Regexp's own name table, so the Regexp must outlive it.
  EXPECT_EQ(first.group_names, &re.group_names());
  EXPECT_FALSE(re.has_backreference());
  EXPECT_TRUE(compile("(a)\\1").has_backreference());
}

TEST(Regexp, Errors) {
  struct Case {
    int line;
    std::string pattern;
    Err err;
    std::string text;
  };
  // The fragment runs from the failure point to the end of the pattern: "x{1001}\n" fails at the
  // brace, so "x" is dropped and the line feed appears escaped.
  const Case cases[] = {
      {__LINE__, "(", Err::MissingParenthesis,
       "RegexpError(err=MissingParenthesis, source_fragment=\"\")"},
      {__LINE__, "a)", Err::UnexpectedParenthesis,
       "RegexpError(err=UnexpectedParenthesis, source_fragment=\")\")"},
      {__LINE__, "[\"\\", Err::TrailingBackslash,
       "RegexpError(err=TrailingBackslash, source_fragment=\"\\\\\")"},
      {__LINE__, "\u00e9{2,1}\u00e9", Err::InvalidRepeatSize,
       "RegexpError(err=InvalidRepeatSize, source_fragment=\"\u00e9\")"},
      {__LINE__, "x{1001}\n", Err::InvalidRepeatSize,
       "RegexpError(err=InvalidRepeatSize, source_fragment=\"{1001}\\n\")"},
      {__LINE__, "\\p{Greek}", Err::InvalidCharClass,
       "RegexpError(err=InvalidCharClass, source_fragment=\"\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      compile(c.pattern);
      // Reached only if compile did not throw; it records the failure and lets the remaining rows
      // run.
      ADD_FAILURE() << "compiled";
    } catch (const RegexpError& e) {
      EXPECT_EQ(e.err(), c.err);
      EXPECT_EQ(e.to_string(), c.text);
      EXPECT_EQ(e.to_json(), "tarrowlang/regexp.RegexpError.RegexpError");
      EXPECT_EQ(e.qualified_name(), "tarrowlang/regexp.RegexpError.RegexpError");
    }
  }
  // No row above produces these two kinds, so their names are checked directly.
  EXPECT_EQ(err_name(Err::InvalidRepeatOp), "InvalidRepeatOp");
  EXPECT_EQ(err_name(Err::InternalError), "InternalError");
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Patterns a careless or hostile writer may send: each ends quickly with an error or a
// result, and none can exhaust the stack.
TEST(Regexp, HostilePatterns) {
  struct Case {
    int line;
    std::string pattern;
    Err err;  // InternalError: compiles
  };
  // The first two counts are 2^31 and 2^32 + 1; the second would wrap to 1 in 32 bits and look
  // like a valid repeat. The nested a{1000} row asks for 1000 x 1000 x 1000 copies, though each
  // single count is accepted on its own.
  const Case cases[] = {
      {__LINE__, "a{2147483648}", Err::InvalidRepeatSize},
      {__LINE__, "a{4294967297}", Err::InvalidRepeatSize},
      {__LINE__, "(?:(?:a{1000}){1000}){1000}", Err::InvalidRepeatSize},
      {__LINE__, "(\\w{1000}){1000}", Err::InvalidRepeatSize},
      {__LINE__, repeat("(", 100000), Err::UnexpectedParenthesis},
      {__LINE__, repeat("(?:", 100000), Err::UnexpectedParenthesis},
      {__LINE__, repeat("[", 100000), Err::MissingBracket},
      {__LINE__, repeat("a|", 200000), Err::InvalidRepeatSize},
      {__LINE__, repeat("a", 200000), Err::InvalidRepeatSize},
      {__LINE__, repeat("(?i:[\\u0041-\\u{1E943}])", 3000), Err::InternalError},
      {__LINE__, "[" + repeat("\\p{L}", 2000) + "]", Err::InvalidCharClass},
      {__LINE__, repeat("(?:a?)", 500) + repeat("a", 500), Err::InternalError},
      {__LINE__, repeat("(?:", 1000) + "a" + repeat(")*", 1000), Err::InternalError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      const Regexp re = compile(c.pattern);
      // Getting here means the pattern compiled, so the row must carry the InternalError marker.
      EXPECT_EQ(c.err, Err::InternalError);
      // Long enough for each row that compiles: the 3000 case-insensitive classes need one unit
      // apiece, exactly 3000, and the 500 optional plus 500 required letters need at least 500.
      const std::u16string text(3000, u'a');
      EXPECT_TRUE(re.execute(text).matched());
    } catch (const RegexpError& e) {
      // Names are compared rather than enum values so that a mismatch prints readable kinds.
      EXPECT_EQ(err_name(e.err()), err_name(c.err));
    }
  }
}

}  // namespace
}  // namespace regexp
