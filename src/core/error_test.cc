/*
 * Pins the exact wording of error texts: the escapes of both quoting functions and the default and
 * overridden forms of error types. The tables record the source line of each case, so a failure
 * names the row that broke.
 */
#include "core/error.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(Quoted, EscapesControlCharactersAndQuotes) {
  struct Case {
    int line;
    std::string_view text;
    std::string_view want;
  };
  // The control-character row gives its length explicitly, because a plain literal would end at
  // the NUL. The last row shows that 0x7f is not escaped, as only bytes below 0x20 are.
  const Case cases[] = {
      {__LINE__, "", R"("")"},
      {__LINE__, "plain é", R"("plain é")"},
      {__LINE__, "a\"b\\c", R"("a\"b\\c")"},
      {__LINE__, "\n\r\t\b", R"("\n\r\t\b")"},
      {__LINE__, std::string_view("\x01\x1f\0", 3), R"("\u{01}\u{1f}\u{00}")"},
      {__LINE__, "\x7f", "\"\x7f\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(quoted(c.text), c.want);
  }
}

TEST(CharLiteral, EscapesLikeQuotedWithSingleQuotes) {
  struct Case {
    int line;
    char32_t c;
    std::string_view want;
  };
  // Only the quote mark that wraps the literal is escaped, so a double quote stands bare here.
  const Case cases[] = {
      {__LINE__, U'a', "'a'"},
      {__LINE__, U' ', "' '"},
      {__LINE__, U'\'', R"('\'')"},
      {__LINE__, U'"', R"('"')"},
      {__LINE__, U'\\', R"('\\')"},
      {__LINE__, U'\n', R"('\n')"},
      {__LINE__, U'\t', R"('\t')"},
      {__LINE__, U'\0', R"('\u{00}')"},
      {__LINE__, U'\x1f', R"('\u{1f}')"},
      {__LINE__, U'\u00e9', "'\u00e9'"},
      {__LINE__, U'\U0001F600', "'\U0001F600'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(char_literal(c.c), c.want);
  }
}

TEST(Failure, TextAndJsonForms) {
  Failure f("x\ny");
  EXPECT_EQ(f.to_string(), R"(Failure("x\ny"))");
  EXPECT_EQ(f.to_json().dump(), R"(["Failure","x\ny"])");
  // `what` must give the type's own text form, not the qualified name.
  EXPECT_STREQ(f.what(), R"(Failure("x\ny"))");
}

// Overrides only the one pure virtual method, so both forms fall back to the base class.
class Plain : public Error {
 public:
  std::string qualified_name() const override { return "tarrowlang/x.Plain.Plain"; }
};

TEST(Error, DefaultsToQualifiedName) {
  Plain p;
  EXPECT_EQ(p.to_string(), "tarrowlang/x.Plain.Plain");
  EXPECT_EQ(p.to_json(), "tarrowlang/x.Plain.Plain");
}

}  // namespace
}  // namespace core
