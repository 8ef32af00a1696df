/*
 * Checks the escapes on byte strings built with explicit lengths, since a NUL would otherwise end
 * the input early.
 */
#include "async/internal/bytes_util/bytes_util.h"

#include <gtest/gtest.h>

namespace async::internal::bytes_util {
namespace {

TEST(AsciiToString, EscapesWhatIsNotPrintable) {
  EXPECT_EQ(ascii_to_string(std::string_view("A\t\n\r\x07\xff", 6)), "A\\t\n\\r\\x7\\xff");
  EXPECT_EQ(ascii_to_string(std::string_view("\0\x10", 2)), "\\x0\\x10");
}

}  // namespace
}  // namespace async::internal::bytes_util
