/*
 * Checks one stream's block on both sides of the line limit against the whole expected string, so
 * header, text and note must match byte for byte.
 */
#include "tools/execute_command/render_output.h"

#include <gtest/gtest.h>

namespace tavik::tools::execute_command {
namespace {

TEST(RenderOutput, AroundTheLimit) {
  struct Case {
    int line;
    std::string text;
    std::int64_t max_lines;
    std::string want;
  };
  const std::string note = "\n... (truncated, try using redirection to pipe output to a file) ...";
  // Only a line feed splits, so a carriage return stays in the shown piece. For "\n\n" and 1 the
  // first of three pieces is empty, and one blank line stands between header and note.
  const Case cases[] = {
      {__LINE__, "", 100, "=== STDOUT (1 lines) ===\n"},
      {__LINE__, "hello\n", 100, "=== STDOUT (2 lines) ===\nhello\n"},
      {__LINE__, "a\nb", 2, "=== STDOUT (2 lines) ===\na\nb"},
      {__LINE__, "a\nb\n", 2, "=== STDOUT (first 2 of 3 lines) ===\na\nb" + note},
      {__LINE__, "a\nb\nc\n", 2, "=== STDOUT (first 2 of 4 lines) ===\na\nb" + note},
      {__LINE__, "a\nb\nc\n", 4, "=== STDOUT (4 lines) ===\na\nb\nc\n"},
      {__LINE__, "a\nb\nc\n", 3, "=== STDOUT (first 3 of 4 lines) ===\na\nb\nc" + note},
      {__LINE__, "\n\n", 1, "=== STDOUT (first 1 of 3 lines) ===\n" + note},
      {__LINE__, "x\ny", 0, "=== STDOUT (first 0 of 2 lines) ===\n" + note},
      {__LINE__, "a\r\nb\r\n", 1, "=== STDOUT (first 1 of 3 lines) ===\na\r" + note},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(render_output("STDOUT", c.text, c.max_lines), c.want);
  }
}

}  // namespace
}  // namespace tavik::tools::execute_command
