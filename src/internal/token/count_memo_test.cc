#include "internal/token/count_memo.h"

#include <gtest/gtest.h>

namespace tavik::internal::token {
namespace {

TEST(CountMemo, KeepsWhatTheLastGenerationUsed) {
  CountMemo memo;
  memo.insert("a", 1);
  memo.insert("b", 2);
  EXPECT_EQ(memo.find("a"), 1);
  EXPECT_EQ(memo.find("c"), std::nullopt);

  memo.next_generation();  // a and b are older now; a is used again, b is not
  EXPECT_EQ(memo.find("a"), 1);
  memo.insert("c", 3);

  memo.next_generation();  // b was not used in the generation before: gone
  EXPECT_EQ(memo.find("b"), std::nullopt);
  EXPECT_EQ(memo.find("a"), 1);
  EXPECT_EQ(memo.find("c"), 3);
  EXPECT_EQ(memo.size(), 2u);
}

TEST(CountMemo, AGenerationPastTheCapStartsTheNext) {
  CountMemo memo;
  const std::string half(kMaxMemoBytes / 2, 'x');
  memo.insert(half + "1", 1);
  memo.insert(half + "2", 2);  // past the cap: both move to the older generation
  memo.insert("small", 3);
  EXPECT_EQ(memo.size(), 3u);
  memo.next_generation();
  EXPECT_EQ(memo.size(), 1u);
  EXPECT_EQ(memo.find("small"), 3);
}

}  // namespace
}  // namespace tavik::internal::token
