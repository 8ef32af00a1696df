/*
 * Checks the text and JSON renderings of an HTTP error, its appending output and its use through
 * the base class.
 */
#include "openai/http_error.h"

#include <gtest/gtest.h>

namespace tavik::openai {
namespace {

TEST(HttpError, TextAndJsonForms) {
  struct Case {
    int line;
    int code;
    std::string body;
    std::string_view text;
    std::string_view json;
  };
  const Case cases[] = {
      {__LINE__, 401, R"({"error":{"message":"bad key"}})",
       R"(HttpError(code=401, body="{\"error\":{\"message\":\"bad key\"}}"))",
       R"(["HttpError",{"code":401,"body":"{\"error\":{\"message\":\"bad key\"}}"}])"},
      {__LINE__, 500, "", R"(HttpError(code=500, body=""))",
       R"(["HttpError",{"code":500,"body":""}])"},
      {__LINE__, 301, "a\\b\b\t\n\r", R"(HttpError(code=301, body="a\\b\b\t\n\r"))",
       R"(["HttpError",{"code":301,"body":"a\\b\b\t\n\r"}])"},
      {__LINE__, 404, std::string("\x01\x1f\0", 3),
       R"(HttpError(code=404, body="\u{01}\u{1f}\u{00}"))",
       R"(["HttpError",{"code":404,"body":"\u0001\u001f\u0000"}])"},
      {__LINE__, 429, "ü\x7f", "HttpError(code=429, body=\"ü\x7f\")",
       "[\"HttpError\",{\"code\":429,\"body\":\"ü\x7f\"}]"},
      {__LINE__, 99, "x", R"(HttpError(code=99, body="x"))",
       R"(["HttpError",{"code":99,"body":"x"}])"},
  };
  for (const Case& c : cases) {
    // Adds the row's source line to any failure in this iteration.
    SCOPED_TRACE(c.line);
    const HttpError error(c.code, c.body);
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.body(), c.body);
    EXPECT_EQ(error.to_string(), c.text);
    EXPECT_STREQ(error.what(), std::string(c.text).c_str());
    EXPECT_EQ(error.to_json().dump(), c.json);
  }
}

TEST(HttpError, OutputAppendsTheText) {
  std::string sink = "Request failed: ";
  // A sink that already holds text shows that output appends and does not overwrite.
  HttpError(401, "no").output(sink);
  EXPECT_EQ(sink, R"(Request failed: HttpError(code=401, body="no"))");
}

TEST(HttpError, IsACoreErrorWithItsQualifiedName) {
  try {
    // Caught by base reference below, so the name and text are reached through virtual calls.
    throw HttpError(401, "x");
  } catch (const core::Error& error) {
    EXPECT_EQ(error.qualified_name(), "tarrowlang/tavik/openai.HttpError.HttpError");
    EXPECT_EQ(error.to_string(), R"(HttpError(code=401, body="x"))");
  }
}

}  // namespace
}  // namespace tavik::openai
