/*
 * Checks the JSON reader from outside: what it accepts, the exact error for what it rejects, and
 * its limits on nesting and text encoding. Most tests run a table of rows and compare text, either
 * the parsed value written back compactly or the message and JSON form of the error. The writer is
 * therefore under test as well, and a fault in it can show up here as a failed parse row. The rows
 * are independent of each other, so one can be added anywhere in its table.
 */
#include "core/json/parse.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/write.h"
#include "core/utf8.h"

namespace core::json {
namespace {

TEST(Parse, ValidDocuments) {
  struct Case {
    // Holds the source line of the row. The loop hands it to SCOPED_TRACE, so a failure points at
    // the row and not just at the shared expectation.
    int line;
    std::string_view text;
    std::string_view written;  // compact text of the value read
  };
  // The number rows sit on the edges of the kinds. 18446744073709551615 is the largest unsigned
  // 64-bit value and stays exact; one more no longer fits and comes back as the double
  // 1.8446744073709552e+19. In the same way -9223372036854775808 is exact and one less is a
  // double. 1.0 and 1e2 have integral values, so they are written as 1 and 100.
  const Case cases[] = {
      {__LINE__, "null", "null"},
      {__LINE__, "true", "true"},
      {__LINE__, " false ", "false"},
      {__LINE__, "\"\"", R"("")"},
      {__LINE__, R"("a\"b\\c\/d\b\f\n\r\t")", R"("a\"b\\c/d\b\f\n\r\t")"},
      {__LINE__, R"("\u00e9\u20AC")", "\"\u00e9\u20ac\""},
      {__LINE__, R"("\ud83d\ude00")", "\"\U0001F600\""},
      {__LINE__, R"("\u0000")", R"("\u0000")"},
      {__LINE__, "\"\U0001F600 é\"", "\"\U0001F600 é\""},
      {__LINE__, "[]", "[]"},
      {__LINE__, "{}", "{}"},
      {__LINE__, " [ 1 , [ ] , { } ] ", "[1,[],{}]"},
      {__LINE__, R"({"b":1,"a":2})", R"({"b":1,"a":2})"},
      {__LINE__, "\t\r\n{\n\"k\"\n:\n[\ntrue\n]\n}\n", R"({"k":[true]})"},
      // A key that comes again keeps its first place and takes the later value.
      {__LINE__, R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      // Numbers.
      {__LINE__, "0", "0"},
      {__LINE__, "-0", "0"},
      {__LINE__, "-12", "-12"},
      {__LINE__, "1.5", "1.5"},
      {__LINE__, "-0.25e1", "-2.5"},
      {__LINE__, "1.0", "1"},
      {__LINE__, "1e2", "100"},
      {__LINE__, "1E+2", "100"},
      {__LINE__, "25e-1", "2.5"},
      {__LINE__, "9223372036854775807", "9223372036854775807"},
      {__LINE__, "-9223372036854775808", "-9223372036854775808"},
      {__LINE__, "18446744073709551615", "18446744073709551615"},
      {__LINE__, "18446744073709551616", "1.8446744073709552e+19"},
      {__LINE__, "-9223372036854775809", "-9.223372036854776e+18"},
      {__LINE__, "1e300", "1e+300"},
      {__LINE__, "1e-400", "0"},
      {__LINE__, "1.7976931348623157e308", "1.7976931348623157e+308"},
      // Non-ASCII white space between tokens.
      {__LINE__, "\u00a0[\u2028 1,\u3000\ufeff2\u2029]\u202f", "[1,2]"},
      {__LINE__, "\ufeff{}", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(write(parse(c.text)), c.written);
  }
}

// Looks at the stored kind, which the written text of the other tests shows only indirectly.
TEST(Parse, NumberKinds) {
  EXPECT_TRUE(parse("12").is_number_integer());
  EXPECT_TRUE(parse("1.0").is_number_integer());
  // This value is above the signed maximum 9223372036854775807, so only the unsigned kind can hold
  // it.
  EXPECT_TRUE(parse("18446744073709551615").is_number_unsigned());
  EXPECT_TRUE(parse("1.5").is_number_float());
  EXPECT_EQ(parse("123456789012345678901234567890").get<double>(), 1.2345678901234568e29);
  // 4e-320 is below the smallest normal double, about 2.2e-308, but still has a subnormal form. It
  // must not be flushed to 0 as 1e-400 is.
  EXPECT_EQ(parse("4e-320").get<double>(), 4e-320);
}

// A lone surrogate escape reads as U+FFFD; a pair reads as its one code point.
TEST(Parse, LoneSurrogatesBecomeReplacementCharacters) {
  struct Case {
    int line;
    std::string_view text;
    std::string_view value;
  };
  // The row with two high surrogates and a low one shows that a failed pairing uses up just the
  // first escape: the second high one must stay free to join the low one, giving U+FFFD and then
  // U+1F600. The last row is the top of the range: 0x10000 + (0x3FF << 10) + 0x3FF = 0x10FFFF.
  const Case cases[] = {
      {__LINE__, R"("\ud83d")", "\ufffd"},
      {__LINE__, R"("\ude00")", "\ufffd"},
      {__LINE__, R"("a\ud83dz")", "a\ufffdz"},
      {__LINE__, R"("\ud83d\n")", "\ufffd\n"},
      {__LINE__, R"("\ud83d\u0041")", "\ufffdA"},
      {__LINE__, R"("\ud83d\ud83d\ude00")", "\ufffd\U0001F600"},
      {__LINE__, R"("\ude00\ud83d")", "\ufffd\ufffd"},
      {__LINE__, R"("\uDBFF\uDFFF")", "\U0010FFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Json v = parse(c.text);
    EXPECT_EQ(v.get<std::string>(), c.value);
    EXPECT_TRUE(utf8::is_valid(v.get<std::string>()));
  }
}

// Each row pins the kind of error, its position and both of its forms, so a change in wording or
// in the place reported fails here.
TEST(Parse, InvalidDocuments) {
  struct Case {
    int line;
    // A view can hold a NUL byte, but only if its length is given: the row of quote, NUL, quote
    // passes 3, since a view made from the bare literal would end at the NUL.
    std::string_view text;
    std::string_view message;
    std::string_view json;
  };
  const Case cases[] = {
      {__LINE__, "", "Unexpected end of file", R"("InvalidEof")"},
      {__LINE__, "   ", "Unexpected end of file", R"("InvalidEof")"},
      {__LINE__, "[", "Unexpected end of file", R"("InvalidEof")"},
      {__LINE__, "[1,", "Unexpected end of file", R"("InvalidEof")"},
      {__LINE__, R"({"a")", "Unexpected end of file", R"("InvalidEof")"},
      {__LINE__, R"({"a":)", "Unexpected end of file", R"("InvalidEof")"},
      {__LINE__, R"("abc)", "Unexpected end of file", R"("InvalidEof")"},
      {__LINE__, R"("\)", "Unexpected end of file", R"("InvalidEof")"},
      {__LINE__, R"("\u12)", "Unexpected end of file", R"("InvalidEof")"},
      {__LINE__, "tru", "Unexpected end of file", R"("InvalidEof")"},
      {__LINE__, "x", "Invalid character 'x' at line 1, column 1",
       R"(["InvalidChar",{"line":1,"column":1},"x"])"},
      {__LINE__, "[1,]", "Invalid character ']' at line 1, column 4",
       R"(["InvalidChar",{"line":1,"column":4},"]"])"},
      {__LINE__, "[1 2]", "Invalid character '2' at line 1, column 4",
       R"(["InvalidChar",{"line":1,"column":4},"2"])"},
      {__LINE__, "{\"a\" 1}", "Invalid character '1' at line 1, column 6",
       R"(["InvalidChar",{"line":1,"column":6},"1"])"},
      {__LINE__, "{a:1}", "Invalid character 'a' at line 1, column 2",
       R"(["InvalidChar",{"line":1,"column":2},"a"])"},
      {__LINE__, "{\"a\":1,}", "Invalid character '}' at line 1, column 8",
       R"(["InvalidChar",{"line":1,"column":8},"}"])"},
      {__LINE__, "{\n  \"a\": tRue\n}", "Invalid character 'R' at line 2, column 9",
       R"(["InvalidChar",{"line":2,"column":9},"R"])"},
      {__LINE__, "1 2", "Invalid character '2' at line 1, column 3",
       R"(["InvalidChar",{"line":1,"column":3},"2"])"},
      {__LINE__, "NaN", "Invalid character 'N' at line 1, column 1",
       R"(["InvalidChar",{"line":1,"column":1},"N"])"},
      {__LINE__, "'a'", R"(Invalid character '\'' at line 1, column 1)",
       R"(["InvalidChar",{"line":1,"column":1},"'"])"},
      {__LINE__, "\"a\nb\"", R"(Invalid character '\n' at line 1, column 3)",
       R"(["InvalidChar",{"line":1,"column":3},"\n"])"},
      {__LINE__, std::string_view("\"\0\"", 3), R"(Invalid character '\u{00}' at line 1, column 2)",
       R"(["InvalidChar",{"line":1,"column":2},"\u0000"])"},
      // Columns count UTF-16 code units; CR is an ordinary column, LF ends a line.
      {__LINE__, "[\"\U0001F600é\", x]", "Invalid character 'x' at line 1, column 9",
       R"(["InvalidChar",{"line":1,"column":9},"x"])"},
      {__LINE__, "[1,\r\n\r\n  @]", "Invalid character '@' at line 3, column 3",
       R"(["InvalidChar",{"line":3,"column":3},"@"])"},
      {__LINE__, "[\u00e9]", "Invalid character '\u00e9' at line 1, column 2",
       "[\"InvalidChar\",{\"line\":1,\"column\":2},\"\u00e9\"]"},
      // Non-ASCII white space is not allowed inside tokens, and vertical tab is no white space.
      {__LINE__, "tr\u00a0ue", "Invalid character '\u00a0' at line 1, column 3",
       "[\"InvalidChar\",{\"line\":1,\"column\":3},\"\u00a0\"]"},
      {__LINE__, "\v1", R"(Invalid character '\u{0b}' at line 1, column 1)",
       R"(["InvalidChar",{"line":1,"column":1},"\u000b"])"},
      {__LINE__, "01", "Invalid number 01 at line 1, column 1",
       R"(["InvalidNumber",{"line":1,"column":1},"01"])"},
      {__LINE__, "[-]", "Invalid number - at line 1, column 2",
       R"(["InvalidNumber",{"line":1,"column":2},"-"])"},
      {__LINE__, "1.", "Invalid number 1. at line 1, column 1",
       R"(["InvalidNumber",{"line":1,"column":1},"1."])"},
      {__LINE__, ".5", "Invalid character '.' at line 1, column 1",
       R"(["InvalidChar",{"line":1,"column":1},"."])"},
      {__LINE__, "[1e]", "Invalid number 1e at line 1, column 2",
       R"(["InvalidNumber",{"line":1,"column":2},"1e"])"},
      {__LINE__, "+1", "Invalid character '+' at line 1, column 1",
       R"(["InvalidChar",{"line":1,"column":1},"+"])"},
      {__LINE__, "[1-2]", "Invalid number 1-2 at line 1, column 2",
       R"(["InvalidNumber",{"line":1,"column":2},"1-2"])"},
      {__LINE__, "-Infinity", "Invalid number - at line 1, column 1",
       R"(["InvalidNumber",{"line":1,"column":1},"-"])"},
      {__LINE__, " 1e400", "Invalid number 1e400 at line 1, column 2",
       R"(["InvalidNumber",{"line":1,"column":2},"1e400"])"},
      {__LINE__, "-1e400", "Invalid number -1e400 at line 1, column 1",
       R"(["InvalidNumber",{"line":1,"column":1},"-1e400"])"},
      {__LINE__, R"(["\x"])", "Invalid escape sequence in identifier at line 1, column 3",
       R"(["InvalidIdentEscape",{"line":1,"column":3}])"},
      {__LINE__, R"("ab\u12G4")", "Invalid escape sequence in identifier at line 1, column 4",
       R"(["InvalidIdentEscape",{"line":1,"column":4}])"},
      {__LINE__, R"("\U0041")", "Invalid escape sequence in identifier at line 1, column 2",
       R"(["InvalidIdentEscape",{"line":1,"column":2}])"},
      {__LINE__, R"("\')", "Invalid escape sequence in identifier at line 1, column 2",
       R"(["InvalidIdentEscape",{"line":1,"column":2}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      parse(c.text);
      // Reached only when nothing was thrown. It records the failure without leaving the loop, so
      // the remaining rows still run.
      ADD_FAILURE() << "parsed";
    } catch (const ParseError& e) {
      EXPECT_EQ(e.to_string(), c.message);
      // Comparing written text also checks the order of the members, "line" before "column".
      EXPECT_EQ(write(e.to_json()), c.json);
    }
  }
}

// Makes the errors through their factories, without the reader, so a failure here lies in the
// error type itself.
TEST(Parse, QualifiedNames) {
  EXPECT_EQ(ParseError::invalid_eof().qualified_name(),
            "tarrowlang/core/json.ParseError.InvalidEof");
  EXPECT_EQ(ParseError::invalid_char({1, 2}, U'x').qualified_name(),
            "tarrowlang/core/json.ParseError.InvalidChar");
  EXPECT_EQ(ParseError::depth_limit_exceeded().qualified_name(),
            "tarrowlang/core/json.ParseError.DepthLimitExceeded");
  // `what` must give the same sentence as `to_string`. It returns a C string, so the characters
  // are compared and not the pointers.
  EXPECT_STREQ(ParseError::depth_limit_exceeded().what(),
               "Depth limit exceeded, please increase the max_nesting_depth parameter");
}

TEST(Parse, AStandaloneTextTakesNoByteOrderMarkAtItsStart) {
  try {
    // The mark is the very first character here. The text below puts a space before it, which is
    // enough to make it white space again.
    parse_text("\ufeff{}");
    ADD_FAILURE() << "no error";
  } catch (const ParseError& e) {
    EXPECT_EQ(e.to_string(), "Invalid character '\ufeff' at line 1, column 1");
  }
  // Elsewhere it is white space, as for `parse`.
  EXPECT_EQ(parse_text(" \ufeff{}"), Json::object());
  EXPECT_EQ(parse_text("[1]"), Json::array({1}));
}

TEST(Parse, MalformedUtf8IsRejectedBeforeParsing) {
  EXPECT_THROW(parse("[\"\xff\"]"), utf8::Malformed);
  // The three bytes would decode to U+D800. The text is no valid JSON either, yet the encoding
  // error is the one raised, because the encoding is checked first.
  EXPECT_THROW(parse("\xed\xa0\x80"), utf8::Malformed);  // an encoded surrogate
}

// Wraps `inner` in `depth` pairs of brackets: nested(2, '[', ']', "1") gives [[1]].
std::string nested(int depth, char open, char close, std::string_view inner) {
  return std::string(depth, open) + std::string(inner) + std::string(depth, close);
}

TEST(Parse, NestingLimit) {
  struct Case {
    int line;
    // Owns its text, unlike the views in the other tables: these texts are built at run time, and
    // a view of such a temporary would dangle once the table is made.
    std::string text;
    bool ok;
  };
  // The rows stand on both sides of the limit, 1024 levels passing and 1025 failing. The pairs
  // with and without the inner 1 show that a scalar adds no level of its own.
  const Case cases[] = {
      {__LINE__, nested(kMaxNestingDepth, '[', ']', ""), true},
      {__LINE__, nested(kMaxNestingDepth, '[', ']', "1"), true},
      {__LINE__, nested(kMaxNestingDepth + 1, '[', ']', ""), false},
      {__LINE__, nested(kMaxNestingDepth + 1, '[', ']', "1"), false},
      // The limit is hit while opening, before the end of a truncated text is noticed.
      {__LINE__, std::string(kMaxNestingDepth + 1, '['), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    if (c.ok) {
      // The input has no white space, so the compact writer must give back exactly the same text.
      EXPECT_EQ(write(parse(c.text)), c.text);
    } else {
      try {
        parse(c.text);
        ADD_FAILURE() << "parsed";
      } catch (const ParseError& e) {
        EXPECT_EQ(e.kind(), ParseError::Kind::DepthLimitExceeded);
        EXPECT_EQ(write(e.to_json()), R"("DepthLimitExceeded")");
      }
    }
  }
}

TEST(Parse, NestingLimitCountsObjectsAndArraysAlike) {
  std::string ok, deep;
  // Even levels open an object and odd ones an array. A depth of 4 would give {"k":[{"k":[0]}]}.
  for (int i = 0; i < kMaxNestingDepth; ++i) ok += (i % 2 == 0) ? "{\"k\":" : "[";
  ok += "0";
  // Runs from the innermost level outwards, so that each closer matches the opener made for the
  // same i.
  for (int i = kMaxNestingDepth - 1; i >= 0; --i) ok += (i % 2 == 0) ? "}" : "]";
  EXPECT_EQ(write(parse(ok)), ok);
  // One more array around a text that is already at the limit makes 1025 levels.
  deep = "[" + ok + "]";
  EXPECT_THROW(parse(deep), ParseError);
}

// Many members, with duplicates beyond the first few, keep first places and later values.
TEST(Parse, LargeObjectWithDuplicates) {
  std::string text = "{";
  for (int i = 0; i < 1000; ++i)
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // Repeats every seventh key, k0, k7 and so on up to k994, with the value -1.
  for (int i = 0; i < 1000; i += 7) text += "\"k" + std::to_string(i) + "\":-1,";
  // The members before this one all end in a comma, and the reader rejects a comma before the
  // closing brace, so a last member is needed.
  text += "\"last\":true}";
  const Json v = parse(text);
  // The 1000 keys and "last" make 1001; the repeats add none. Being an ASSERT, it stops the test
  // before the loop could run past the end of a shorter object.
  ASSERT_EQ(v.size(), 1001u);
  auto it = v.begin();
  for (int i = 0; i < 1000; ++i, ++it) {
    ASSERT_EQ(it.key(), "k" + std::to_string(i));
    // k7 comes eighth with the later value -1, while k8 keeps its own 8.
    ASSERT_EQ(it.value().get<int>(), i % 7 == 0 ? -1 : i);
  }
  // After 1000 steps the iterator stands on the one member left.
  EXPECT_EQ(it.key(), "last");
}

}  // namespace
}  // namespace core::json
