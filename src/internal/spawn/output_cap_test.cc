#include "internal/spawn/output_cap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::internal::spawn {
namespace {

TEST(OutputCap, KeepsTheStartOfTheStreamAndCountsTheRest) {
  const std::string e_acute = "\xC3\xA9";        // two bytes
  const std::string euro = "\xE2\x82\xAC";       // three bytes
  const std::string emoji = "\xF0\x9F\x98\x80";  // four bytes
  struct Case {
    int line;
    std::size_t limit;
    std::vector<std::string> chunks;
    std::vector<std::size_t> kept;
    std::int64_t dropped;
  };
  const Case cases[] = {
      {__LINE__, 10, {"abc", "def"}, {3, 3}, 0},
      // Exactly at the limit, then one byte past it.
      {__LINE__, 6, {"abc", "def"}, {3, 3}, 0},
      {__LINE__, 6, {"abc", "defg"}, {3, 3}, 1},
      // Once something was dropped, nothing more is kept, even what would fit.
      {__LINE__, 6, {"abcdefg", "h", ""}, {6, 0, 0}, 2},
      {__LINE__, 0, {"a"}, {0}, 1},
      // A character the limit would cut is left out whole.
      {__LINE__, 4, {"abc" + e_acute}, {3}, 2},
      {__LINE__, 3, {"a" + euro + "b"}, {1}, 4},
      {__LINE__, 4, {"ab" + euro}, {2}, 3},
      {__LINE__, 3, {emoji}, {0}, 4},
      {__LINE__, 4, {emoji, "x"}, {4, 0}, 1},
      // Bytes that are no character are cut at the limit.
      {__LINE__, 4, {"\x80\x80\x80\x80\x80"}, {4}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    OutputCap cap(c.limit);
    std::vector<std::size_t> kept;
    for (const std::string& chunk : c.chunks) kept.push_back(cap.admit(chunk));
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(cap.dropped(), c.dropped);
    std::size_t total = 0;
    for (std::size_t n : c.kept) total += n;
    EXPECT_EQ(cap.kept(), total);
  }
}

TEST(OutputCap, DefaultsTo64MiB) {
  EXPECT_EQ(OutputCap().limit(), 64u * 1024 * 1024);
}

}  // namespace
}  // namespace tavik::internal::spawn
