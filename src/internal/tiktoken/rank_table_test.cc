/*
 * Checks the table and its memo against one map of 14 keys, chosen so that several share a head,
 * and then checks that the constructor refuses ranks outside the map's size.
 */
#include "internal/tiktoken/rank_table.h"

#include <gtest/gtest.h>

#include <string>

#include "core/error.h"

namespace tavik::internal::tiktoken {
namespace {

using namespace std::string_literals;

// Keys of every length around the eight bytes that a slot holds itself, some differing only
// in a trailing zero byte or beyond the eighth byte.
const Ranks kRanks = {
    {"a", 0},
    {"a\0"s, 1},
    {"ab", 2},
    {"abc", 3},
    {"abcd", 4},
    {"abcde", 5},
    {"abcdefg", 6},
    {"abcdefgh", 7},
    {"abcdefgh\0"s, 8},
    {"abcdefghi", 9},
    {"abcdefghj", 10},
    {std::string(40, 'x'), 11},
    {std::string(39, 'x') + "y", 12},
    {"\xff\xfe\xfd\xfc\xfb", 13},
};

TEST(RankTable, FindsEveryKeyAndNothingElse) {
  const RankTable table(kRanks);
  RankCache cache(table, 16);
  for (int round = 0; round < 2; ++round) {  // the second round is answered by the memo
    for (const auto& [bytes, rank] : kRanks) {
      SCOPED_TRACE(bytes);
      EXPECT_EQ(table.find(bytes), rank);
      EXPECT_EQ(cache.find(bytes), rank);
      EXPECT_EQ(table.piece(rank), bytes);
    }
    // Near misses: "a\0\0" shares its head with "a" and "a\0" and differs only in length, while
    // "abcdefghk" shares head and length with "abcdefghi" and fails only on the ninth byte.
    for (const std::string& absent : {""s, "b"s, "\0"s, "a\0\0"s, "abcdefgi"s, "abcdefghk"s,
                                      std::string(41, 'x'), "\xff\xfe\xfd\xfc"s}) {
      SCOPED_TRACE(absent);
      EXPECT_EQ(table.find(absent), kNoRank);
      EXPECT_EQ(cache.find(absent), kNoRank);
    }
  }
  EXPECT_EQ(table.byte_rank('a'), 0);
  EXPECT_EQ(table.byte_rank('b'), kNoRank);
  EXPECT_TRUE(table.holds(13));
  EXPECT_FALSE(table.holds(14));
  // -1 becomes 4294967295 when holds() casts it to unsigned, so one comparison covers negative
  // ranks.
  EXPECT_FALSE(table.holds(-1));
  EXPECT_FALSE(table.holds(kNoRank));
}

TEST(RankTable, RanksMustLieWithinTheTable) {
  struct Case {
    int line;
    Ranks ranks;
    std::string message;
  };
  // A map of one entry allows only rank 0, so 1 is just outside. Each case has a single bad rank,
  // because the map's iteration order is unspecified and the message names the first bad one met.
  const Case cases[] = {
      {__LINE__, {{"a", 1}}, "rank 1 out of range"},
      {__LINE__, {{"a", 0}, {"b", -3}}, "rank -3 out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      RankTable table(c.ranks);
      ADD_FAILURE() << "built";
    } catch (const core::Failure& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

}  // namespace
}  // namespace tavik::internal::tiktoken
