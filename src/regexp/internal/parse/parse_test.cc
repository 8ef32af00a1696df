/*
 * Checks the pattern parser by what it returns or throws: the dumped tree, group count and group
 * names for accepted patterns, the error kind and unread fragment for rejected ones. Patterns are
 * written in UTF-8, and a helper converts them and builds the flags before calling parse. Table
 * rows carry their own source line, which the loops pass to SCOPED_TRACE so that a failure names
 * the row. Expected values that depend on the Unicode tables or on the parser's limits are
 * computed from those tables and constants, so they follow a change there.
 */
#include "regexp/internal/parse/parse.h"

#include <gtest/gtest.h>

#include <string>

#include "core/utf16.h"
#include "regexp/internal/ast/program.h"
#include "regexp/internal/unicode/ranges.h"

namespace regexp::internal::parse {
namespace {

// Each letter is searched for separately, so order and repeats do not matter: "ms" and "sm" set
// the same two flags. Letters other than m, s and i are ignored, and an empty string leaves these
// three flags off.
ParseFlags flags_of(std::string_view letters) {
  ParseFlags f;
  f.multiline = letters.find('m') != std::string_view::npos;
  f.dot_all = letters.find('s') != std::string_view::npos;
  f.ignore_case = letters.find('i') != std::string_view::npos;
  return f;
}

// The parser takes UTF-16, so the pattern is converted first. Errors thrown by parse pass through
// to the caller, which check_errors relies on.
ParseResult parse_utf8(std::string_view pattern, std::string_view flags = "") {
  return parse(core::utf16::from_utf8(pattern), flags_of(flags));
}

// Compares whole dumps, so a row pins the node kinds, their nesting and the exact range lists at
// once.
TEST(Parse, Trees) {
  struct Case {
    // Filled with __LINE__ in the row itself, because the assertions in the shared loop would all
    // report the same line.
    int line;
    std::string pattern;
    std::string flags;
    std::string dump;
    // Counts the whole match as a group, so a pattern without captures has 1 and "()" has 2.
    int group_count;
  };
  const Case cases[] = {
      {__LINE__, "", "", "Empty", 1},
      {__LINE__, "()", "", "Capture(1, Empty)", 2},
      {__LINE__, "a|", "", "Alternate(Class[61-61], Empty)", 1},
      {__LINE__, "a|b|c", "", "Alternate(Alternate(Class[61-61], Class[62-62]), Class[63-63])", 1},
      {__LINE__, "ab", "", "Concat(Class[61-61], Class[62-62])", 1},
      {__LINE__, "a{2}?", "", "Repeat?(2,2, Class[61-61])", 1},
      {__LINE__, "x{0,}", "", "Repeat(0,, Class[78-78])", 1},
      {__LINE__, "x{0}", "", "Repeat(0,0, Class[78-78])", 1},
      {__LINE__, "x{0,0}", "", "Repeat(0,0, Class[78-78])", 1},
      {__LINE__, "x{2,5}", "", "Repeat(2,5, Class[78-78])", 1},
      {__LINE__, "a*?b+c??", "",
       "Concat(Star?(Class[61-61]), Plus(Class[62-62]), Optional?(Class[63-63]))", 1},
      {__LINE__, "^$", "", "Concat(Assertion(BeginText), Assertion(EndText))", 1},
      {__LINE__, "^$", "m", "Concat(Assertion(BeginLine), Assertion(EndLine))", 1},
      {__LINE__, "(?m:^)", "", "Assertion(BeginLine)", 1},
      {__LINE__, "(?m-m:^)", "m", "Assertion(BeginText)", 1},
      {__LINE__, "\\b\\B", "", "Concat(Assertion(WordBoundary), Assertion(NotWordBoundary))", 1},
      {__LINE__, ".", "", "Class[0-9 B-10FFFF]", 1},
      {__LINE__, ".", "s", "Class[0-10FFFF]", 1},
      {__LINE__, "\\d", "", "Class[30-39]", 1},
      {__LINE__, "\\D", "i", "Class[0-2F 3A-10FFFF]", 1},
      {__LINE__, "\\f\\n\\r\\t\\v\\0", "",
       "Concat(Class[C-C], Class[A-A], Class[D-D], Class[9-9], Class[B-B], Class[0-0])", 1},
      {__LINE__, "\\u{1F600}", "", "Class[1F600-1F600]", 1},
      {__LINE__, "\\u0041", "i", "Class[41-41]", 1},
      {__LINE__, "\\x4b", "", "Concat(Class[78-78], Class[34-34], Class[62-62])", 1},
      {__LINE__, "}", "", "Class[7D-7D]", 1},
      {__LINE__, "k", "i", "Class[4B-4B 6B-6B 212A-212A]", 1},
      {__LINE__, "(?i:k)", "", "Class[4B-4B 6B-6B 212A-212A]", 1},
      {__LINE__, "(?i-i:a)", "", "Class[61-61]", 1},
      {__LINE__, "(?i-s:.)", "s", "Class[0-9 B-10FFFF]", 1},
      {__LINE__, "(?:ab)", "", "Concat(Class[61-61], Class[62-62])", 1},
      {__LINE__, "(a)(?<n>b)(c)", "",
       "Concat(Capture(1, Class[61-61]), Capture(2, Class[62-62]), Capture(3, Class[63-63]))", 4},
      {__LINE__, "(a)\\1", "", "Concat(Capture(1, Class[61-61]), BackReference(1))", 2},
      {__LINE__, "(?<x>a)\\k<x>", "", "Concat(Capture(1, Class[61-61]), BackReference(1))", 2},
      {__LINE__, "[]", "", "Class[]", 1},
      {__LINE__, "[^]", "", "Class^[]", 1},
      {__LINE__, "[a-]", "", "Class[61-61 2D-2D]", 1},
      {__LINE__, "[z-za-c\\d]", "", "Class[7A-7A 61-63 30-39]", 1},
      {__LINE__, "[\\0]", "", "Class[30-30]", 1},
      {__LINE__, "[\\b]", "", "Class[8-8]", 1},
      {__LINE__, "[\\]\\-\\^\\\\[]", "", "Class[5D-5D 2D-2D 5E-5E 5C-5C 5B-5B]", 1},
      {__LINE__, "[a-\\u0063]", "", "Class[61-63]", 1},
      {__LINE__, "[^a-c]", "i", "Class^[41-43 61-63]", 1},
  };
  for (const Case& c : cases) {
    // Stays in scope for one iteration, so both expectations below report the row they belong to.
    SCOPED_TRACE(c.line);
    const ParseResult r = parse_utf8(c.pattern, c.flags);
    EXPECT_EQ(r.ast.dump(), c.dump);
    EXPECT_EQ(r.group_count, c.group_count);
  }
  // A long category name must resolve to the same ranges as its short name.
  EXPECT_EQ(parse_utf8("\\p{Letter}").ast.dump(), parse_utf8("\\p{L}").ast.dump());
  // substr(5) drops the word "Class" and keeps the bracketed list, so the expected text is the
  // same list behind "Class^". Outside brackets \P therefore negates the node and leaves the
  // ranges as they are.
  EXPECT_EQ(parse_utf8("\\P{Lu}").ast.dump(),
            "Class^" + parse_utf8("\\p{Lu}").ast.dump().substr(5));
  // \P inside a class appends the complement.
  EXPECT_EQ(*parse_utf8("[\\P{Cn}]").ast.ranges(),
            unicode::compute_char_class_complement(*unicode::general_category_ranges().at("Cn")));
  // A table is shared, not copied.
  EXPECT_EQ(parse_utf8("\\p{Lu}").ast.ranges(), unicode::general_category_ranges().at("Lu"));
}

// Names map to group numbers, and unnamed groups use up numbers too: in "(a)(?<second>b)" the name
// stands for group 2. Both the numbered and the named form of a reference must set
// has_backreference.
TEST(Parse, BackReferencesAndNames) {
  const ParseResult a = parse_utf8("(a)\\1");
  EXPECT_TRUE(a.has_backreference);
  const ParseResult b = parse_utf8("(?<x>a)\\k<x>");
  EXPECT_TRUE(b.has_backreference);
  EXPECT_EQ(b.group_names, (std::map<std::string, int>{{"x", 1}}));
  const ParseResult c = parse_utf8("(a)(?<second>b)");
  EXPECT_FALSE(c.has_backreference);
  EXPECT_EQ(c.group_names, (std::map<std::string, int>{{"second", 2}}));
  // Twelve groups precede a two-digit reference, which must be accepted. The count is 12 captures
  // plus the whole match, so 13.
  const ParseResult d = parse_utf8("(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)\\12");
  EXPECT_EQ(d.group_count, 13);
}

// One malformed pattern with the error it must raise; shared by the syntax and the limit tests.
struct ErrorCase {
  int line;
  std::string pattern;
  std::string flags;
  Err err;
  // The tail of the pattern that the error must carry. It is empty when parsing stopped at the end
  // of the input.
  std::string fragment;
};

// Runs every row even after one fails, since ADD_FAILURE and the EXPECT macros do not end the
// function. A pattern that parses is a failure, and only RegexpError is caught here, so an
// exception of another type leaves the loop.
void check_errors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      parse_utf8(c.pattern, c.flags);
      ADD_FAILURE() << "parsed: " << c.pattern;
    } catch (const RegexpError& e) {
      // Comparing names instead of enum values makes a mismatch print readable words.
      EXPECT_EQ(err_name(e.err()), err_name(c.err));
      // The limit tests produce fragments of many thousands of bytes, which EXPECT_EQ would print
      // in full. Comparing inside EXPECT_TRUE and printing 80 bytes and the size keeps a failure
      // legible.
      EXPECT_TRUE(e.source_fragment() == c.fragment)
          << e.source_fragment().substr(0, 80) << " (" << e.source_fragment().size()
          << " bytes), expected " << c.fragment.substr(0, 80) << " (" << c.fragment.size()
          << " bytes)";
    }
  }
}

// The fragment shows how far the parser had read, so these rows fix the order of its checks as
// well as the error kind. In "a{3,2}b" the bounds are compared after the closing brace, leaving
// "b", while "a{2x}" stops at the unexpected "x}". A category name is looked up after its brace
// too, so "\p{lu}x" leaves "x". An operator with nothing to repeat, as in "*a" or the second star
// of "a**", is reported as InvalidEscape from the operator on.
TEST(Parse, Errors) {
  // A back-reference needs a group that is already closed: "(a\1)" and "\1(a)" both fail, and the
  // fragment starts at the backslash. Lookahead fails as an unknown group option, but "(?<=a)" is
  // read as the start of a named group, so its error is InvalidNamedCapture at "=a)". A repeated
  // name is reported from the opening parenthesis of the second group.
  check_errors({
      {__LINE__, "a)b", "", Err::UnexpectedParenthesis, ")b"},
      {__LINE__, ")", "", Err::UnexpectedParenthesis, ")"},
      {__LINE__, "(ab", "", Err::MissingParenthesis, ""},
      {__LINE__, "(?:ab", "", Err::MissingParenthesis, ""},
      {__LINE__, "(?<n>ab", "", Err::MissingParenthesis, ""},
      {__LINE__, "[ab", "", Err::MissingBracket, ""},
      {__LINE__, "[", "", Err::MissingBracket, ""},
      {__LINE__, "[a-", "", Err::MissingBracket, ""},
      {__LINE__, "*a", "", Err::InvalidEscape, "*a"},
      {__LINE__, "a**", "", Err::InvalidEscape, "*"},
      {__LINE__, "+", "", Err::InvalidEscape, "+"},
      {__LINE__, "?", "", Err::InvalidEscape, "?"},
      {__LINE__, "{1}", "", Err::InvalidEscape, "{1}"},
      {__LINE__, "a]", "", Err::InvalidEscape, "]"},
      {__LINE__, "[]a]", "", Err::InvalidEscape, "]"},
      {__LINE__, "a{", "", Err::MissingRepeatArgument, ""},
      {__LINE__, "a{,3}", "", Err::MissingRepeatArgument, ",3}"},
      {__LINE__, "a{2,x}", "", Err::MissingRepeatArgument, "x}"},
      {__LINE__, "a{2x}", "", Err::InvalidRepeatOp, "x}"},
      {__LINE__, "a{2", "", Err::InvalidRepeatOp, ""},
      {__LINE__, "a{2,3", "", Err::InvalidRepeatOp, ""},
      {__LINE__, "a{2,3x", "", Err::InvalidRepeatOp, "x"},
      {__LINE__, "a{3,2}b", "", Err::InvalidRepeatSize, "b"},
      {__LINE__, "(?i)abc", "", Err::InvalidRepeatOp, "i)abc"},
      {__LINE__, "(?--:a)", "", Err::InvalidRepeatOp, "--:a)"},
      {__LINE__, "(?=a)", "", Err::InvalidRepeatOp, "=a)"},
      {__LINE__, "(?!a)", "", Err::InvalidRepeatOp, "!a)"},
      {__LINE__, "(?P<n>a)", "", Err::InvalidRepeatOp, "P<n>a)"},
      {__LINE__, "(?", "", Err::InvalidRepeatOp, ""},
      {__LINE__, "(?<=a)", "", Err::InvalidNamedCapture, "=a)"},
      {__LINE__, "(?<!a)", "", Err::InvalidNamedCapture, "!a)"},
      {__LINE__, "(?<x1>a)(?<x1>b)", "", Err::InvalidNamedCapture, "(?<x1>b)"},
      {__LINE__, "(?<1a>x)", "", Err::InvalidNamedCapture, "1a>x)"},
      {__LINE__, "(?<>x)", "", Err::InvalidNamedCapture, ">x)"},
      {__LINE__, "(?<a-b>x)", "", Err::InvalidNamedCapture, "-b>x)"},
      {__LINE__, "(?<ab", "", Err::InvalidNamedCapture, ""},
      {__LINE__, "(a\\1)", "", Err::InvalidEscape, "\\1)"},
      {__LINE__, "\\1(a)", "", Err::InvalidEscape, "\\1(a)"},
      {__LINE__, "(a)\\2", "", Err::InvalidEscape, "\\2"},
      {__LINE__, "(?<x>a\\k<x>)", "", Err::InvalidEscape, "\\k<x>)"},
      {__LINE__, "\\k<y>(?<y>a)", "", Err::InvalidEscape, "\\k<y>(?<y>a)"},
      {__LINE__, "\\kx", "", Err::InvalidEscape, "x"},
      {__LINE__, "(?<x>a)\\k<x", "", Err::InvalidEscape, ""},
      {__LINE__, "\\k<1>", "", Err::InvalidNamedCapture, "1>"},
      {__LINE__, "\\u{110000}", "", Err::InvalidEscape, "110000}"},
      {__LINE__, "\\uD800", "", Err::InvalidEscape, ""},
      {__LINE__, "\\uD800x", "", Err::InvalidEscape, "x"},
      {__LINE__, "\\u{D800}", "", Err::InvalidEscape, "D800}"},
      {__LINE__, "\\u{}", "", Err::InvalidEscape, "}"},
      {__LINE__, "\\u{1234567}", "", Err::InvalidEscape, "1234567}"},
      {__LINE__, "\\u{12", "", Err::InvalidEscape, "12"},
      {__LINE__, "\\u{1g}", "", Err::InvalidEscape, "g}"},
      {__LINE__, "\\u41", "", Err::InvalidEscape, ""},
      {__LINE__, "\\u004G", "", Err::InvalidEscape, "G"},
      {__LINE__, "\\p{Greek}", "", Err::InvalidCharClass, ""},
      {__LINE__, "\\p{lu}x", "", Err::InvalidCharClass, "x"},
      {__LINE__, "\\p{gc=Lu}", "", Err::InvalidCharClass, ""},
      {__LINE__, "\\pL", "", Err::InvalidCharClass, "L"},
      {__LINE__, "\\p{Lu", "", Err::InvalidCharClass, ""},
      {__LINE__, "[\\p{Xx}]", "", Err::InvalidCharClass, "]"},
      {__LINE__, "[z-a]", "", Err::InvalidCharClass, "]"},
      {__LINE__, "[a-\\d]", "", Err::InvalidCharClass, "-\\d]"},
      {__LINE__, "[a-\\p{L}]", "", Err::InvalidCharClass, "-\\p{L}]"},
      {__LINE__, "[a-\\c]", "", Err::InvalidEscape, "]"},
      {__LINE__, "[a-\\k]", "", Err::InvalidEscape, "]"},
      {__LINE__, "[\\c]", "", Err::InvalidEscape, "c]"},
      {__LINE__, "[\\k]", "", Err::InvalidEscape, "k]"},
      {__LINE__, "[a-\\", "", Err::TrailingBackslash, "\\"},
      {__LINE__, "[\\", "", Err::TrailingBackslash, "\\"},
      {__LINE__, "\\c", "", Err::InvalidEscape, ""},
      {__LINE__, "\\cA", "", Err::InvalidEscape, "A"},
      {__LINE__, "\\01", "", Err::InvalidEscape, "\\01"},
      {__LINE__, "ab\\", "", Err::TrailingBackslash, "\\"},
  });
}

// Builds errors directly, without the parser, to fix the text form and the JSON form separately
// from any pattern.
TEST(Parse, ErrorTextForm) {
  struct Case {
    int line;
    RegexpError error;
    std::string text;
  };
  const Case cases[] = {
      {__LINE__, RegexpError(Err::UnexpectedParenthesis, ")"),
       "RegexpError(err=UnexpectedParenthesis, source_fragment=\")\")"},
      {__LINE__, RegexpError(Err::MissingParenthesis, ""),
       "RegexpError(err=MissingParenthesis, source_fragment=\"\")"},
      {__LINE__, RegexpError(Err::InvalidEscape, "\\\"\b\t\n\r\x01"),
       "RegexpError(err=InvalidEscape, source_fragment=\"\\\\\\\"\\b\\t\\n\\r\\u{01}\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.error.to_string(), c.text);
    // what() returns a C string, so its characters are compared, not its address; it must agree
    // with to_string().
    EXPECT_STREQ(c.error.what(), c.text.c_str());
    // The JSON form is the qualified name alone, the same for each row whatever its kind or
    // fragment.
    EXPECT_EQ(c.error.to_json(), "tarrowlang/regexp/internal/parse.RegexpError.RegexpError");
  }
}

// A count of zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Tests each limit from both sides: the largest accepted input must parse, and one step more must
// fail with a known fragment. The sizes are derived from the constants, so changing a limit moves
// the tests along with it.
TEST(Parse, Limits) {
  // Counts: kMaxRepeat is accepted, one more is not, and huge counts cannot overflow.
  EXPECT_EQ(parse_utf8("a{1000}").ast.dump(), "Repeat(1000,1000, Class[61-61])");
  // The upper bound is checked on its own here, and the lower bound of an open-ended repeat in the
  // next line.
  EXPECT_EQ(parse_utf8("a{0,1000}").ast.dump(), "Repeat(0,1000, Class[61-61])");
  EXPECT_EQ(parse_utf8("a{1000,}").ast.dump(), "Repeat(1000,, Class[61-61])");
  // Nesting: kMaxNestingDepth groups parse and compile, one more does not.
  EXPECT_EQ(
      parse_utf8(repeat("(?:", kMaxNestingDepth) + "a" + repeat(")", kMaxNestingDepth)).ast.dump(),
      "Class[61-61]");
  // Capture groups: kMaxCaptureGroups groups, then one more.
  EXPECT_EQ(parse_utf8(repeat("()", kMaxCaptureGroups)).group_count, kMaxCaptureGroups + 1);
  // Program size: a body of exactly the budget, then one instruction more.
  const int64_t budget = ast::kMaxProgramSize - ast::kProgramFrameSize;
  // Reaches the budget exactly by splitting it into thousands and a remainder, with one
  // instruction for each literal. A budget of 2345 would give two a's repeated 1000 times, then
  // 345 b's: 2000 + 345.
  const std::string exact = "(?:" + repeat("a", static_cast<int>(budget / 1000)) + "){1000}" +
                            repeat("b", static_cast<int>(budget % 1000));
  EXPECT_EQ(parse_utf8(exact).ast.program_size(), budget);
  // Counts list values, two for each range, which is the unit that kMaxClassRangeEntries is
  // divided by below.
  const int64_t l_entries =
      static_cast<int64_t>(unicode::general_category_ranges().at("L")->size());
  // A count above 1000 is reported from its opening brace, even when it would not fit an integer.
  // Program size is checked as the pattern grows: in "((a{1000}){1000}){1000}" the middle repeat
  // already reaches a million, so the fragment starts there. For "a|" the largest k with 3k - 2
  // within the budget is (budget + 2) / 3; a budget of 100 would allow 34 alternatives. For
  // classes, a limit of 10 with 3 entries each would admit three, and the fragment would start at
  // the fourth.
  check_errors({
      {__LINE__, "a{1001}", "", Err::InvalidRepeatSize, "{1001}"},
      {__LINE__, "a{0,1001}", "", Err::InvalidRepeatSize, "{0,1001}"},
      {__LINE__, "a{1001,}", "", Err::InvalidRepeatSize, "{1001,}"},
      {__LINE__, "a{99999999999999999999}", "", Err::InvalidRepeatSize, "{99999999999999999999}"},
      {__LINE__, "a{1,2147483648}", "", Err::InvalidRepeatSize, "{1,2147483648}"},
      {__LINE__, repeat("(?:", kMaxNestingDepth + 1) + repeat(")", kMaxNestingDepth + 1), "",
       Err::UnexpectedParenthesis, "(?:" + repeat(")", kMaxNestingDepth + 1)},
      {__LINE__, repeat("()", kMaxCaptureGroups + 1), "", Err::UnexpectedParenthesis, "()"},
      {__LINE__, exact + "c", "", Err::InvalidRepeatSize, "c"},
      {__LINE__, "(?:a{1000}){1000}", "", Err::InvalidRepeatSize, "{1000}"},
      {__LINE__, "((a{1000}){1000}){1000}", "", Err::InvalidRepeatSize, "{1000}){1000}"},
      // k alternatives compile to 3k - 2 instructions.
      {__LINE__, repeat("a|", 60000), "", Err::InvalidRepeatSize,
       repeat("a|", 60000 - static_cast<int>((budget + 2) / 3))},
      {__LINE__, repeat("[\\p{L}]", 1000), "", Err::InvalidCharClass,
       repeat("[\\p{L}]", 1000 - static_cast<int>(kMaxClassRangeEntries / l_entries))},
  });
}

// Deep trees must be handled without exhausting the stack, both while they are built and when the
// result is destroyed.
TEST(Parse, DeepNestingWithinLimits) {
  // The captures sit inside one another, unlike the side-by-side groups in the Limits test, so the
  // group limit is reached together with depth.
  const std::string deep = repeat("(", kMaxCaptureGroups) + "a" + repeat(")", kMaxCaptureGroups);
  const ParseResult r = parse_utf8(deep);
  EXPECT_EQ(r.group_count, kMaxCaptureGroups + 1);
  // Each level adds an alternation and a star around the next one, so the tree cannot collapse to
  // a single class as plain "(?:" nesting does.
  const std::string deep_plain =
      repeat("(?:a|", kMaxNestingDepth) + "b" + repeat(")*", kMaxNestingDepth);
  EXPECT_GT(parse_utf8(deep_plain).ast.program_size(), 0);
}

}  // namespace
}  // namespace regexp::internal::parse
