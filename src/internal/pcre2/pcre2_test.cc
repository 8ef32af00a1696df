/*
 * Runs the binding against the real library, from compiling a pattern through walking its matches
 * to the text of its errors. Walks are compared as offset pairs into the whole subject, which the
 * helpers below collect, so a wrong step shows up as a missing, extra or shifted pair.
 * Table-driven tests store __LINE__ in each row and pass it to SCOPED_TRACE, so a failure names
 * the row rather than the shared loop. Two tests go past normal results: one expects the process
 * to stop, the other drives the library into its match limit.
 */
#include "internal/pcre2/code.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/pcre2/shims.h"

namespace tavik::internal::pcre2 {
namespace {

using Span = std::pair<std::int64_t, std::int64_t>;

// Every match of the walk as (start, end) of group 0.
std::vector<Span> spans(Matches matches) {
  std::vector<Span> out;
  // Raw offsets are read instead of the group's view because two empty matches at different places
  // would look the same as views. An error raised by next() passes through to the test.
  while (std::optional<Match> m = matches.next())
    out.emplace_back(m->offsets()[0], m->offsets()[1]);
  return out;
}

// Copies the span into a vector, which has the equality comparison that std::span lacks and no
// longer depends on the Match.
std::vector<std::int64_t> offsets_of(const Match& m) {
  return std::vector<std::int64_t>(m.offsets().begin(), m.offsets().end());
}

// Covers how the walk moves on after empty and non-empty matches. For a* on "ab", (0, 1) is
// followed by a plain attempt at 1, giving (1, 1); the non-empty retry at 1 fails, the start moves
// to 2, and (2, 2) is the last match because it is empty at the end.
TEST(Pcre2, GlobalWalk) {
  struct Case {
    int line;
    std::u16string pattern;
    std::u16string subject;
    std::vector<Span> want;
  };
  // For (*ANYCRLF)x* on a, CR, LF, b: the retry at 1 fails with CR at 1 and LF at 2, so the next
  // start is 1 + 1 + 1 = 3 and no match is reported at 2.
  const Case cases[] = {
      {__LINE__, u"a", u"", {}},
      {__LINE__, u"a+", u"xyz", {}},
      {__LINE__, u"a*", u"bb", {{0, 0}, {1, 1}, {2, 2}}},
      {__LINE__, u"a*", u"ab", {{0, 1}, {1, 1}, {2, 2}}},
      {__LINE__, u"a*", u"", {{0, 0}}},
      {__LINE__, u"\\d+", u"a1b22c333", {{1, 2}, {3, 5}, {6, 9}}},
      // An empty match may follow a non-empty one at its end.
      {__LINE__, u"x*", u"xax", {{0, 1}, {1, 1}, {2, 3}, {3, 3}}},
      // With the CR LF convention, a failed retry steps over the whole pair.
      {__LINE__, u"(*CRLF)x*", u"\r\n", {{0, 0}, {2, 2}}},
      {__LINE__, u"(*ANYCRLF)x*", u"a\r\nb", {{0, 0}, {1, 1}, {3, 3}, {4, 4}}},
      {__LINE__, u"(*ANY)x*", u"\r\n", {{0, 0}, {2, 2}}},
      // Without it, every unit is a place of its own.
      {__LINE__, u"x*", u"\r\n", {{0, 0}, {1, 1}, {2, 2}}},
      {__LINE__, u"(*CR)x*", u"\r\n", {{0, 0}, {1, 1}, {2, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The temporary Code dies at the end of this statement, while the subject belongs to the row
    // and outlives the walk.
    EXPECT_EQ(spans(compile(c.pattern).matches(c.subject)), c.want);
  }
}

// Offsets count from the start of the whole string, not from the range: g is at (8, 9), though the
// range begins at 4. Without the end bound, the second word would run on to 11.
TEST(Pcre2, WalkOverAViewOfAString) {
  const std::u16string text = u"abc def ghi";
  // The view def g: nothing before it is matched, nothing reaches past its end.
  EXPECT_EQ(spans(compile(u"\\w+").matches(text, 4, 9)), (std::vector<Span>{{4, 7}, {8, 9}}));
  // The library still sees the units before the view, for a lookbehind.
  EXPECT_EQ(spans(compile(u"(?<=c )d").matches(text, 4, 9)), (std::vector<Span>{{4, 5}}));
  // $ is the end of the view.
  EXPECT_EQ(spans(compile(u"g$").matches(text, 4, 9)), (std::vector<Span>{{8, 9}}));
  // Bounds past the string are cut to it.
  EXPECT_EQ(spans(compile(u"i").matches(text, 20, 30)), (std::vector<Span>{}));
}

TEST(Pcre2, GroupsAndNames) {
  const std::u16string text = u"on 2024-05 and 1999-12";
  // The Code is a temporary, so the calls to next() below work only because the walk shares
  // ownership of the compiled pattern.
  Matches walk = compile(u"(?<year>\\d+)-(?<month>\\d+)").matches(text);
  std::optional<Match> m = walk.next();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ((*m)[0], u"2024-05");
  EXPECT_EQ((*m)[1], u"2024");
  EXPECT_EQ((*m)[2], u"05");
  EXPECT_EQ(m->subject(), text);
  // Three pairs: the whole match at 3 to 10, the year at 3 to 7 and the month at 8 to 10, with the
  // hyphen at 7 in neither group.
  EXPECT_EQ(offsets_of(*m), (std::vector<std::int64_t>{3, 10, 3, 7, 8, 10}));
  // The map sorts by name, so month comes first although it is group 2.
  EXPECT_EQ(m->names(), (std::map<std::string, int>{{"month", 2}, {"year", 1}}));
  m = walk.next();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ((*m)[1], u"1999");
  EXPECT_FALSE(walk.next().has_value());
  // A finished walk stays finished.
  EXPECT_FALSE(walk.next().has_value());
  EXPECT_FALSE(walk.next().has_value());
}

// Six groups and the whole match make 14 offsets, more than the 8 a Match holds inline, so this
// exercises the heap storage.
TEST(Pcre2, ManyGroups) {
  const std::u16string text = u"-abcdef-";
  Matches walk = compile(u"(a)(b)(c)(d)(e)(f)").matches(text);
  std::optional<Match> m = walk.next();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(offsets_of(*m), (std::vector<std::int64_t>{1, 7, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7}));
  EXPECT_EQ((*m)[6], u"f");
  EXPECT_TRUE(m->names().empty());
}

// The second alternative matches, which leaves group 1 unset but still reported, because group 2
// after it is set.
TEST(Pcre2, UnsetGroupIsABrokenInvariant) {
  const std::u16string text = u"b";
  Matches walk = compile(u"(a)|(b)").matches(text);
  std::optional<Match> m = walk.next();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ((*m)[2], u"b");
  EXPECT_EQ(m->offsets()[2], -1);  // group 1 did not take part
  // EXPECT_DEATH runs the statement in a child process, so the abort does not end the test itself.
  EXPECT_DEATH((void)(*m)[1], "Invalid index for View");
  // Three pairs are reported, so group 3 fails the index check before any offset is read.
  EXPECT_DEATH((void)(*m)[3], "");
}

TEST(Pcre2, PatternsAreMatchedUnitByUnitWithoutUnicodeMode) {
  struct Case {
    int line;
    std::u16string pattern;
    std::u16string subject;
    std::vector<Span> want;
  };
  // The character U+1D400 is a letter, but its two surrogates at 1 and 2 are not, so the letter
  // run splits into (0, 1) and (3, 4). The unit U+00E9 is a letter by its own value and matches.
  // U+212A folds to k only under Unicode rules, hence the gap at 1 in the last row.
  const Case cases[] = {
      // A character above U+FFFF is two units of category Cs.
      {__LINE__, u"\\p{Cs}", u"\U0001F600", {{0, 1}, {1, 2}}},
      {__LINE__, u"\\p{L}+", u"a\U0001D400b", {{0, 1}, {3, 4}}},
      {__LINE__, u"\\p{L}+", u"\u00e9t\u00e9", {{0, 3}}},
      // \s is ASCII white space only.
      {__LINE__, u"\\s+", u"a\u00a0\u3000\t\n\v\f\r b", {{3, 9}}},
      // Case folding is ASCII only.
      {__LINE__, u"(?i)k", u"K\u212ak", {{0, 1}, {2, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(spans(compile(c.pattern).matches(c.subject)), c.want);
  }
}

TEST(Pcre2, MatchErrorFinishesTheWalkAndKeepsEarlierMatches) {
  // The second attempt backtracks past the library's default match limit.
  const std::u16string text = u"x" + std::u16string(40, u'a') + u"!b";
  // The first alternative matches x at 0. From 1 on, 40 letters can be split into ones and twos in
  // a huge number of ways, and each fails because "!" follows the run where b is needed.
  Matches walk = compile(u"x|(?:a|aa)+b").matches(text);
  std::optional<Match> first = walk.next();
  ASSERT_TRUE(first.has_value());
  try {
    walk.next();
    FAIL() << "no error";
  } catch (const Pcre2Error::Code& e) {
    EXPECT_EQ(e.code(), PCRE2_ERROR_MATCHLIMIT);
    EXPECT_EQ(e.to_string(), "match limit exceeded");
  }
  // The first match has its own offsets and views `text`, so releasing the walk's match data does
  // not affect it.
  EXPECT_EQ((*first)[0], u"x");
  EXPECT_FALSE(walk.next().has_value());
}

TEST(Pcre2, CompileErrors) {
  struct Case {
    int line;
    std::u16string pattern;
    int code;
    std::uint64_t offset;
    std::string text;
  };
  // Row two shows the excerpt being cut: offset 26 gives units 16 to 36, dropping the letters
  // before q and the final 9, with 10 blanks before the caret. In the last row the offset is 5
  // units, but each surrogate pair counts as one blank, so the caret follows 2 + 1 = 3 blanks.
  const Case cases[] = {
      {__LINE__, u"(ab", 114, 3, "Compilation error @ 3: missing closing parenthesis\n(ab\n   ^"},
      {__LINE__, u"abcdefghijklmnopqrstuvwxyz)0123456789", 122, 26,
       "Compilation error @ 26: unmatched closing parenthesis\nqrstuvwxyz)012345678\n          ^"},
      {__LINE__, u"x(?=a\\K)", 199, 8,
       "Compilation error @ 8: \\K is not allowed in lookarounds (but see "
       "PCRE2_EXTRA_ALLOW_LOOKAROUND_BSK)\nx(?=a\\K)\n        ^"},
      {__LINE__, u"\U0001F600\U0001F600[", 106, 5,
       "Compilation error @ 5: missing terminating ] for character class\n"
       "\U0001F600\U0001F600[\n   ^"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      compile(c.pattern);
      // Not fatal, unlike FAIL(), so the remaining rows still run.
      ADD_FAILURE() << "compiled";
    } catch (const Pcre2Error::Compile& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.offset(), c.offset);
      EXPECT_EQ(e.pattern(), c.pattern);
      EXPECT_EQ(e.to_string(), c.text);
      EXPECT_EQ(e.to_json(), "tarrowlang/tavik/internal/pcre2.Pcre2Error.Compile");
    }
  }
}

TEST(Pcre2, ErrorForms) {
  struct Case {
    int line;
    // A reference keeps the derived type, and with it the overridden text and name. The
    // temporaries in the table live as long as the array, because brace initialization of an
    // aggregate extends their lifetime.
    const Pcre2Error& error;
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {__LINE__, Pcre2Error::Code(PCRE2_ERROR_NOMATCH), "no match",
       "tarrowlang/tavik/internal/pcre2.Pcre2Error.Code"},
      {__LINE__, Pcre2Error::Code(PCRE2_ERROR_NOMEMORY), "no more memory",
       "tarrowlang/tavik/internal/pcre2.Pcre2Error.Code"},
      {__LINE__, Pcre2Error::Code(-12345), "Unknown error",
       "tarrowlang/tavik/internal/pcre2.Pcre2Error.Code"},
      {__LINE__, Pcre2Error::LookaroundBSK(), "Lookaround BSK",
       "tarrowlang/tavik/internal/pcre2.Pcre2Error.LookaroundBSK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.error.to_string(), c.text);
    EXPECT_EQ(std::string(c.error.what()), c.text);
    EXPECT_EQ(c.error.to_json(), c.json);
    EXPECT_EQ(c.error.qualified_name(), c.json);
  }
}

TEST(Pcre2, PatternQueries) {
  struct Case {
    int line;
    std::u16string pattern;
    Pcre2Newline newline;
  };
  // The first row sets no convention in the pattern, so it reports the library's build default and
  // expects that to be LF.
  const Case cases[] = {
      {__LINE__, u"a", Pcre2Newline::LF},
      {__LINE__, u"(*CR)a", Pcre2Newline::CR},
      {__LINE__, u"(*CRLF)a", Pcre2Newline::CRLF},
      {__LINE__, u"(*ANY)a", Pcre2Newline::ANY},
      {__LINE__, u"(*ANYCRLF)a", Pcre2Newline::ANYCRLF},
      {__LINE__, u"(*NUL)a", Pcre2Newline::NUL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(compile(c.pattern).newline(), c.newline);
  }
  // Kept in a named variable because `table` below points into its compiled pattern.
  const Code code = compile(u"(?<ab>x)(?<c>y)");
  ASSERT_EQ(code.name_count(), 2);
  const int size = code.name_entry_size();
  const char16_t* table = code.name_table();
  EXPECT_EQ(std::u16string_view(table + 1), u"ab");  // entries are in name order
  EXPECT_EQ(table[0], 1);
  EXPECT_EQ(std::u16string_view(table + size + 1), u"c");
  EXPECT_EQ(table[size], 2);
  EXPECT_EQ(compile(u"x").name_count(), 0);
}

TEST(Pcre2, CopiesShareTheCompiledPattern) {
  // The optional lets the test destroy the original Code at a chosen point, before the walk has
  // looked for its first match.
  std::optional<Code> original = compile(u"b+");
  const Code copy = *original;
  const std::u16string text = u"abba";
  Matches walk = copy.matches(text);
  original.reset();
  // A walk can be moved but not copied, so it is handed over to spans(). It finds both b's at 1 to
  // 3 after the original is gone.
  EXPECT_EQ(spans(std::move(walk)), (std::vector<Span>{{1, 3}}));
}

// Compares the wrapper functions with literal numbers instead of the library's macros, so a
// wrapper that returns the wrong constant is caught.
TEST(Pcre2, LibraryConstants) {
  struct Case {
    int line;
    // 64 bits signed hold both the negative error codes and the option bit 0x80000000 without a
    // change of sign.
    std::int64_t got;
    std::int64_t want;
  };
  const Case cases[] = {
      {__LINE__, tarrow_pcre2_ERROR_NOMATCH(), -1},
      {__LINE__, tarrow_pcre2_ERROR_NOMEMORY(), -48},
      {__LINE__, tarrow_pcre2_NOTEMPTY_ATSTART(), 8},
      {__LINE__, tarrow_pcre2_ANCHORED(), 0x80000000},
      {__LINE__, tarrow_pcre2_SUBSTITUTE_OVERFLOW_LENGTH(), 4096},
      {__LINE__, tarrow_pcre2_NEWLINE_CR(), 1},
      {__LINE__, tarrow_pcre2_NEWLINE_LF(), 2},
      {__LINE__, tarrow_pcre2_NEWLINE_CRLF(), 3},
      {__LINE__, tarrow_pcre2_NEWLINE_ANY(), 4},
      {__LINE__, tarrow_pcre2_NEWLINE_ANYCRLF(), 5},
      {__LINE__, tarrow_pcre2_NEWLINE_NUL(), 6},
      {__LINE__, tarrow_pcre2_INFO_ALLOPTIONS(), 0},
      {__LINE__, tarrow_pcre2_INFO_ARGOPTIONS(), 1},
      {__LINE__, tarrow_pcre2_INFO_BACKREFMAX(), 2},
      {__LINE__, tarrow_pcre2_INFO_BSR(), 3},
      {__LINE__, tarrow_pcre2_INFO_CAPTURECOUNT(), 4},
      {__LINE__, tarrow_pcre2_INFO_FIRSTCODEUNIT(), 5},
      {__LINE__, tarrow_pcre2_INFO_FIRSTCODETYPE(), 6},
      {__LINE__, tarrow_pcre2_INFO_FIRSTBITMAP(), 7},
      {__LINE__, tarrow_pcre2_INFO_HASCRORLF(), 8},
      {__LINE__, tarrow_pcre2_INFO_JCHANGED(), 9},
      {__LINE__, tarrow_pcre2_INFO_JITSIZE(), 10},
      {__LINE__, tarrow_pcre2_INFO_LASTCODEUNIT(), 11},
      {__LINE__, tarrow_pcre2_INFO_LASTCODETYPE(), 12},
      {__LINE__, tarrow_pcre2_INFO_MATCHEMPTY(), 13},
      {__LINE__, tarrow_pcre2_INFO_MATCHLIMIT(), 14},
      {__LINE__, tarrow_pcre2_INFO_MAXLOOKBEHIND(), 15},
      {__LINE__, tarrow_pcre2_INFO_NAMECOUNT(), 17},
      {__LINE__, tarrow_pcre2_INFO_NAMEENTRYSIZE(), 18},
      {__LINE__, tarrow_pcre2_INFO_NAMETABLE(), 19},
      {__LINE__, tarrow_pcre2_INFO_NEWLINE(), 20},
      {__LINE__, tarrow_pcre2_INFO_DEPTHLIMIT(), 21},
      {__LINE__, tarrow_pcre2_INFO_SIZE(), 22},
      {__LINE__, tarrow_pcre2_INFO_HASBACKSLASHC(), 23},
      {__LINE__, tarrow_pcre2_INFO_FRAMESIZE(), 24},
      {__LINE__, tarrow_pcre2_INFO_HEAPLIMIT(), 25},
      {__LINE__, tarrow_pcre2_INFO_EXTRAOPTIONS(), 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.got, c.want);
  }
}

}  // namespace
}  // namespace tavik::internal::pcre2
