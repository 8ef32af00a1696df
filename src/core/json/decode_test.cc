/*
 * Checks the decoders together with the paths and messages they raise, since callers and users see
 * that wording. `decode_outcome` reduces a read to "ok" or to the pointer, a space and the
 * message. An error at the root therefore starts with a space.
 */
#include "core/json/decode.h"

#include <gtest/gtest.h>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "testing/json/decode_outcome.h"

namespace core::json {
namespace {

TEST(JsonPath, Pointer) {
  const JsonPath root;
  EXPECT_TRUE(root.is_root());
  EXPECT_EQ(root.to_pointer(), "");
  EXPECT_EQ(root.key("content").index(2).to_pointer(), "/content/2");
  // A slash inside a key becomes ~1 and a tilde becomes ~0, so neither can be mistaken for pointer
  // syntax. An empty key still adds its slash, which gives the trailing one.
  EXPECT_EQ(root.key("a/b").key("m~n").key("").to_pointer(), "/a~1b/m~0n/");
  // Extending shares the parent and leaves it unchanged.
  const JsonPath p = root.key("x");
  (void)p.index(0);
  EXPECT_EQ(p.to_pointer(), "/x");
}

TEST(JsonDecodeError, TextAndJsonForms) {
  const JsonDecodeError root(JsonPath(), "Expected object to deserialize ReadFileInput");
  // The root pointer is empty, so the text has nothing between the parenthesis and the comma.
  EXPECT_EQ(root.to_string(),
            R"(JsonDecodeError((, "Expected object to deserialize ReadFileInput")))");
  EXPECT_EQ(write(root.to_json()),
            R"(["JsonDecodeError",["","Expected object to deserialize ReadFileInput"]])");
  // The message holds quotes and a line break, to show that each form escapes it exactly once.
  const JsonDecodeError nested(JsonPath().key("start_line"), "Int::from_json: \"x\"\n");
  EXPECT_EQ(nested.to_string(), R"(JsonDecodeError((/start_line, "Int::from_json: \"x\"\n")))");
  EXPECT_EQ(write(nested.to_json()),
            R"(["JsonDecodeError",["/start_line","Int::from_json: \"x\"\n"]])");
  EXPECT_EQ(nested.qualified_name(), "tarrowlang/core/json.JsonDecodeError.JsonDecodeError");
}

using tavik_testing::decode_outcome;

TEST(Decode, Helpers) {
  const JsonPath root;
  // The array mixes 1, 2.9 and "z": the first two decode as integers, so the error must name index
  // 2.
  const Json obj = parse(R"({"s":"x","b":true,"n":1,"a":[1,2.9,"z"]})");
  struct Case {
    int line;
    std::function<void()> read;
    std::string want;
  };
  // A missing field is reported at the path of the object that lacks it, while a wrong type is
  // reported at the path of the value itself.
  const Case cases[] = {
      {__LINE__, [&] { expect_object(obj, root, "Item"); }, "ok"},
      {__LINE__, [&] { expect_object(obj["a"], root.key("a"), "Item"); },
       "/a Expected object to deserialize Item"},
      {__LINE__, [&] { required_field(obj, "q", root); }, " Missing field q"},
      {__LINE__, [&] { decode_string(obj["n"], root.key("n")); },
       "/n String::from_json: expected string"},
      {__LINE__, [&] { decode_bool(obj["s"], root.key("s")); },
       "/s Bool::from_json: expected boolean"},
      {__LINE__, [&] { decode_int(obj["s"], root.key("s")); },
       "/s Int::from_json: expected number"},
      {__LINE__, [&] { decode_array(obj["s"], root.key("s"), decode_int); },
       "/s Array::from_json: expected array"},
      {__LINE__, [&] { decode_array(obj["a"], root.key("a"), decode_int); },
       "/a/2 Int::from_json: expected number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(decode_outcome(c.read), c.want);
  }
  EXPECT_EQ(decode_string(obj["s"], root), "x");
  EXPECT_TRUE(decode_bool(obj["b"], root));
  EXPECT_EQ(find_field(obj, "zz"), nullptr);
  // A value that is no object gives null instead of an error.
  EXPECT_EQ(find_field(Json(3), "s"), nullptr);
  ASSERT_NE(find_field(obj, "s"), nullptr);
  EXPECT_EQ(*find_field(obj, "s"), "x");
}

TEST(Decode, IntCutsTowardZeroAndChecksRange) {
  struct Case {
    int line;
    std::string_view text;
    std::string want;
  };
  // The rows cover each branch of the decoder: 2147483648 is read as a signed integer,
  // 18446744073709551615 as an unsigned one and 1e300 as a double. 1e10 is written with an
  // exponent, yet the reader already turns it into an integer.
  const Case cases[] = {
      {__LINE__, "0", "0"},
      {__LINE__, "2147483647", "2147483647"},
      {__LINE__, "-2147483648", "-2147483648"},
      {__LINE__, "2.9", "2"},
      {__LINE__, "-2.9", "-2"},
      {__LINE__, "2147483647.5", "2147483647"},
      {__LINE__, "2147483648", " Int::from_json: overflow"},
      {__LINE__, "-2147483649", " Int::from_json: overflow"},
      {__LINE__, "1e10", " Int::from_json: overflow"},
      {__LINE__, "18446744073709551615", " Int::from_json: overflow"},
      {__LINE__, "1e300", " Int::from_json: overflow"},
      {__LINE__, "null", " Int::from_json: expected number"},
      {__LINE__, "\"1\"", " Int::from_json: expected number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string got;
    const std::string o =
        decode_outcome([&] { got = std::to_string(decode_int(parse(c.text), {})); });
    // On success the decoded number is compared, otherwise the error, so one column can hold
    // either expectation.
    EXPECT_EQ(o == "ok" ? got : o, c.want);
  }
  // JSON text cannot spell infinity, so this value is built directly.
  EXPECT_EQ(decode_outcome([] { decode_int(Json(std::numeric_limits<double>::infinity()), {}); }),
            " Int::from_json: expected number");
}

}  // namespace
}  // namespace core::json
