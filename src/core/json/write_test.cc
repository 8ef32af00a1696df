/*
 * Pins the exact text of the JSON writers: compact, indented, cut to a head, and for doubles
 * passed through `number_or_name`. Expected texts are literals, except for heads, which are
 * compared with a prefix of the full indented text.
 */
#include "core/json/write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/parse.h"

namespace core::json {
namespace {

TEST(Write, CompactAndPretty) {
  const Json v = parse(R"({"b":[1,{"x":"a/b"}],"a":{},"c":[]})");
  EXPECT_EQ(write(v), R"({"b":[1,{"x":"a/b"}],"a":{},"c":[]})");
  EXPECT_EQ(write_pretty(v),
            "{\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"x\": \"a/b\"\n"
            "    }\n"
            "  ],\n"
            "  \"a\": {},\n"
            "  \"c\": []\n"
            "}");
}

TEST(Write, APrettyHeadIsTheStartOfThePrettyText) {
  const Json v = parse(R"({"name":"a/b","list":[1,2,{"x":"\u00e9\n"}],"big":")" +
                       std::string(5000, 'y') + R"("})");
  const std::string whole = write_pretty(v);
  // The limits run from keeping nothing to more than the whole text. 1024 cuts inside the long run
  // of "y", and `substr` clamps the last limit, so one check serves them all.
  for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{17}, std::size_t{1024},
                            whole.size(), whole.size() + 5}) {
    SCOPED_TRACE(limit);
    const TextHead head = write_pretty_head(v, limit);
    EXPECT_EQ(head.head, whole.substr(0, limit));
    EXPECT_EQ(head.size, whole.size());
  }
}

TEST(Write, StringsKeepUtf8AndEscapeControls) {
  EXPECT_EQ(write(Json("é\U0001F600\x01\n\"\\")), "\"é\U0001F600\\u0001\\n\\\"\\\\\"");
}

TEST(Write, NeverFailsOnBytesThatAreNotUtf8) {
  // The "b" is added separately because the hex escape in the literal would otherwise take it as a
  // further digit.
  EXPECT_EQ(write(Json(std::string("a\xff") + "b")), "\"a\ufffdb\"");
}

TEST(Write, NumberOrName) {
  struct Case {
    int line;
    double d;
    std::string_view written;
  };
  // Integral values in range lose their fraction, so -2.0 gives "-2". 1e20 is integral too but
  // beyond 64 bits, so it stays a double and gets an exponent. The names are JSON strings, hence
  // the quotes in the expected text.
  const Case cases[] = {
      {__LINE__, 0.5, "0.5"},
      {__LINE__, -2.0, "-2"},
      {__LINE__, 0.0, "0"},
      {__LINE__, 1e18, "1000000000000000000"},
      {__LINE__, 1e20, "1e+20"},
      {__LINE__, 1e300, "1e+300"},
      {__LINE__, std::numeric_limits<double>::quiet_NaN(), R"("NaN")"},
      {__LINE__, std::numeric_limits<double>::infinity(), R"("Infinity")"},
      {__LINE__, -std::numeric_limits<double>::infinity(), R"("-Infinity")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(write(number_or_name(c.d)), c.written);
  }
}

}  // namespace
}  // namespace core::json
