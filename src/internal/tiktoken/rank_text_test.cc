/*
 * Runs the parser over small texts with a known result or error, then over the carried cl100k_base
 * file, whose map is also loaded into a RankTable to check lookups in both directions.
 */
#include "internal/tiktoken/rank_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/error.h"
#include "internal/tiktoken/mergeable_ranks.h"
#include "internal/tiktoken/rank_table.h"

namespace tavik::internal::tiktoken {
namespace {

TEST(RankText, Lines) {
  struct Case {
    int line;
    std::string text;
    Ranks want;
  };
  // Decoded bytes need not be text: "AA==" is one zero byte, and "+/8=" gives 0xFB 0xFF through
  // the two base64 characters that are neither letters nor digits.
  const Case cases[] = {
      {__LINE__, "", {}},
      {__LINE__, "YQ== 0\nYg== 1", {{"a", 0}, {"b", 1}}},
      {__LINE__, "\n\nYWI= 7\n\n", {{"ab", 7}}},
      {__LINE__, "YWJj 3\n", {{"abc", 3}}},
      {__LINE__, "YQ== 0\nYQ== 5", {{"a", 5}}},  // a later line replaces an earlier one
      {__LINE__, "AA== 2147483647", {{std::string(1, '\0'), 2147483647}}},
      {__LINE__, "+/8= 1", {{"\xfb\xff", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_ranks(c.text), c.want);
  }
}

TEST(RankText, MalformedLines) {
  struct Case {
    int line;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {__LINE__, "YQ== 0\nYg==", R"(Failure("missing rank"))"},
      {__LINE__, "YQ== x1", "invalid syntax"},
      {__LINE__, "YQ== ", "invalid syntax"},
      {__LINE__, "YQ== 2147483648", "value out of range"},
      {__LINE__, "YQ== 99999999999999999999", "value out of range"},
      {__LINE__, "Y*== 0", "InvalidChar('*')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      // The first case has a good line before the bad one: an error on a later line still yields
      // no ranks at all.
      parse_ranks(c.text);
      ADD_FAILURE() << "parsed";
    } catch (const core::Error& e) {
      EXPECT_EQ(e.to_string(), c.message);
    }
  }
}

TEST(RankText, CarriedRankFile) {
  const std::string_view text = cl100k_base_mergeable_ranks();
  EXPECT_EQ(text.size(), 1681126u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 100256);
  const Ranks ranks = parse_ranks(text);
  ASSERT_EQ(ranks.size(), 100256u);
  const RankTable table(ranks);
  // With every rank in range and none seen twice, the ranks fill 0 to 100255 exactly, so no piece
  // is left empty.
  std::vector<bool> seen(ranks.size());
  std::size_t longest = 0;
  for (const auto& [bytes, rank] : ranks) {
    ASSERT_TRUE(table.holds(rank));
    ASSERT_FALSE(seen[rank]);
    seen[rank] = true;
    EXPECT_EQ(table.find(bytes), rank);
    EXPECT_EQ(table.piece(rank), bytes);
    if (rank < 256) EXPECT_EQ(bytes.size(), 1u);
    longest = std::max(longest, bytes.size());
  }
  EXPECT_EQ(longest, 128u);
  for (int b = 0; b < 256; ++b) {
    // kNoRank is far above 256, so this also shows that each single byte is a token.
    EXPECT_LT(table.byte_rank(static_cast<unsigned char>(b)), 256);
  }
  EXPECT_EQ(table.find(""), kNoRank);
  // Nine bytes, so the key is longer than the head that a slot holds.
  EXPECT_EQ(table.find("\xff\xff\xff\xff\xff\xff\xff\xff\xff"), kNoRank);
}

}  // namespace
}  // namespace tavik::internal::tiktoken
