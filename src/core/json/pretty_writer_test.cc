/*
 * Checks the streaming writer against literal texts and against the library-backed `write` and
 * `write_pretty`, so that the two routes to the same JSON cannot drift apart. Tables of values go
 * through `pretty`, which gives each value a string and a writer of its own, while the last test
 * makes the begin, key and end calls by hand. A lone scalar is compared with the compact `write`,
 * because outside a container there is nothing to indent; values inside containers are compared
 * with `write_pretty`.
 */
#include "core/json/pretty_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/json/parse.h"
#include "core/json/write.h"

namespace core::json {
namespace {

// The string is declared before the writer, which keeps a reference to it. A new writer per call
// starts with no open container, so the value is written at depth 0.
std::string pretty(const Json& v) {
  std::string out;
  PrettyWriter w(out);
  w.value(v);
  return out;
}

TEST(PrettyWriter, Layout) {
  struct Case {
    int line;
    std::string json;
    std::string text;
  };
  // Empty containers close on the line they open, even when nested, because no element has marked
  // them as filled. Keys "z" and "a" must keep that order, and the number beside them is the
  // smallest signed 64-bit value.
  const Case cases[] = {
      {__LINE__, "{}", "{}"},
      {__LINE__, "[]", "[]"},
      {__LINE__, "7", "7"},
      {__LINE__, R"("a/b")", R"("a/b")"},
      {__LINE__, R"({"a":1})", "{\n  \"a\": 1\n}"},
      {__LINE__, R"([1,true,null,false])", "[\n  1,\n  true,\n  null,\n  false\n]"},
      {__LINE__, R"({"b":[1,{"x":"a/b"}],"a":{},"c":[]})",
       "{\n"
       "  \"b\": [\n"
       "    1,\n"
       "    {\n"
       "      \"x\": \"a/b\"\n"
       "    }\n"
       "  ],\n"
       "  \"a\": {},\n"
       "  \"c\": []\n"
       "}"},
      {__LINE__, R"([[[]],[{}]])", "[\n  [\n    []\n  ],\n  [\n    {}\n  ]\n]"},
      {__LINE__, R"({"z":0,"a":-9223372036854775808})",
       "{\n  \"z\": 0,\n  \"a\": -9223372036854775808\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Json v = parse(c.json);
    EXPECT_EQ(pretty(v), c.text);
    // The literal pins the layout itself; this second check ties it to the library's text for the
    // same value.
    EXPECT_EQ(pretty(v), write_pretty(v));
  }
}

TEST(PrettyWriter, Strings) {
  struct Case {
    int line;
    std::string text;
    std::string written;
  };
  // The control characters need an explicit length of 3, since a plain literal would end at its
  // NUL. In "line one\nline..." the first 8 bytes pass as one plain word, and the next word begins
  // with a byte that needs an escape.
  const Case cases[] = {
      {__LINE__, "", R"("")"},
      {__LINE__, "plain text", R"("plain text")"},
      {__LINE__, "\"q\" \\ /", R"("\"q\" \\ /")"},
      {__LINE__, "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {__LINE__, std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {__LINE__, "\x7f", "\"\x7f\""},
      {__LINE__, "é€\U0001F600\U0010FFFF", "\"é€\U0001F600\U0010FFFF\""},
      {__LINE__, "line one\nline \"two\"\n", R"("line one\nline \"two\"\n")"},
      // Not UTF-8: replaced as the library's writer does.
      {__LINE__,
       "a\xff"
       "b",
       "\"a\ufffdb\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(pretty(Json(c.text)), c.written);
    EXPECT_EQ(pretty(Json(c.text)), write(Json(c.text)));
  }
}

// Every byte sequence that is not well-formed UTF-8 comes out as the library's writer has it,
// and every well-formed one as it is.
TEST(PrettyWriter, IllFormedUtf8IsWrittenAsBefore) {
  // Well-formed sequences stand beside ill-formed neighbours to pin the limits: "\xe0\xa0\x80" is
  // U+0800 while "\xe0\x9f\xbf" is overlong, "\xed\x9f\xbf" is U+D7FF while "\xed\xa0\x80" is a
  // surrogate, and "\xf4\x8f\xbf\xbf" is U+10FFFF while "\xf4\x90\x80\x80" lies beyond it.
  const std::string samples[] = {
      "\x80",
      "\xc0\xaf",
      "\xc1\xbf",
      "\xc2",
      "\xc2\x41",
      "\xe0\x80\xaf",
      "\xe0\x9f\xbf",
      "\xe0\xa0\x80",
      "\xed\x9f\xbf",
      "\xed\xa0\x80",
      "\xed\xbf\xbf",
      "\xef\xbf\xbf",
      "\xe2\x82",
      "\xf0\x8f\xbf\xbf",
      "\xf0\x90\x80\x80",
      "\xf4\x8f\xbf\xbf",
      "\xf4\x90\x80\x80",
      "\xf5\x80\x80\x80",
      "\xf8\x88\x80\x80\x80",
      "\xfe",
      "\xff",
      "ok\xe2\x82\xac\xe2\x82",
  };
  for (const std::string& s : samples) {
    SCOPED_TRACE(testing::PrintToString(s));
    // The sample stands alone, then between plain text and an escape, then doubled, so that a
    // truncated sequence meets both the end of the text and another lead byte.
    for (const std::string& text : {s, "x" + s + "\ny", s + s}) {
      EXPECT_EQ(pretty(Json(text)), write(Json(text)));
    }
  }
}

TEST(PrettyWriter, NumbersAsTheLibraryWritesThem) {
  // The largest unsigned value does not fit `std::int64_t` and takes the writer's unsigned branch;
  // the floating-point values fall through to its default branch.
  const Json values[] = {
      Json(0),
      Json(-1),
      Json(std::numeric_limits<std::int64_t>::max()),
      Json(std::numeric_limits<std::uint64_t>::max()),
      Json(0.5),
      Json(-2.0),
      Json(1e300),
      Json(0.1),
      Json(123456789.125),
  };
  for (const Json& v : values) {
    SCOPED_TRACE(write(v));
    EXPECT_EQ(pretty(v), write(v));
    // Two copies in an array also check the comma, line break and indent that come before each
    // kind of number.
    EXPECT_EQ(pretty(Json::array({v, v})), write_pretty(Json::array({v, v})));
  }
}

// Streamed members and values built as `Json` mix in one text.
TEST(PrettyWriter, StreamedAndBuiltValuesMix) {
  std::string out;
  PrettyWriter w(out);
  w.begin_object();
  w.key("name");
  w.string("history");
  w.key("messages");
  w.begin_array();
  // Two containers are open here, so the built object's members land at depth 3, behind 6 blanks,
  // just as streamed members would.
  w.value(parse(R"({"role":"user","content":"hi\n"})"));
  w.begin_object();
  w.key("timestamp");
  w.string("12");
  w.key("usage");
  w.value(Json::object());
  w.end_object();
  w.end_array();
  w.key("empty");
  w.begin_array();
  w.end_array();
  w.key("created_at");
  w.number(1700000000000);
  w.end_object();
  const Json same =
      parse(R"({"name":"history","messages":[{"role":"user","content":"hi\n"},)"
            R"({"timestamp":"12","usage":{}}],"empty":[],"created_at":1700000000000})");
  EXPECT_EQ(out, write_pretty(same));
}

}  // namespace
}  // namespace core::json
