#include "internal/tiktoken/merge.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "internal/tiktoken/arg_min.h"
#include "internal/tiktoken/mergeable_ranks.h"

namespace tavik::internal::tiktoken {
namespace {

const RankTable& cl100k_table() {
  static const RankTable table(parse_ranks(cl100k_base_mergeable_ranks()));
  return table;
}

std::vector<Part> byte_parts(const RankTable& table, std::string_view piece) {
  std::vector<Part> parts;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    parts.push_back(Part{i, table.byte_rank(static_cast<unsigned char>(piece[i]))});
  }
  return parts;
}

std::vector<std::int32_t> ranks_of(const std::vector<Part>& parts) {
  std::vector<std::int32_t> out;
  for (const Part& p : parts) out.push_back(p.rank);
  return out;
}

TEST(ArgMin, LowestRankFirstOnTies) {
  struct Case {
    int line;
    std::vector<std::int32_t> values;
    std::ptrdiff_t want;
  };
  const Case cases[] = {
      {__LINE__, {}, -1},
      {__LINE__, {5, 3, 3}, 1},
      {__LINE__, {7}, 0},
      {__LINE__, {kNoRank, kNoRank}, -1},
      {__LINE__, {kNoRank, 9, kNoRank, 2}, 3},
      {__LINE__, {0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(arg_min(c.values), c.want);
  }
}

TEST(Merge, ScanAndHeapAgree) {
  const RankTable& table = cl100k_table();
  std::mt19937 random(20261221);
  const std::string alphabets[] = {
      "abcdefghijklmnopqrstuvwxyz",
      "ab",
      "a",
      "etaoin shrdlu",
      std::string("\x00\x7f\x80\xc3\xa9\xe4\xb8\xad\xff", 9),
      "0123456789+/=",
  };
  for (const std::string& alphabet : alphabets) {
    for (int round = 0; round < 150; ++round) {
      const std::size_t length = 2 + random() % 400;
      std::string piece;
      for (std::size_t i = 0; i < length; ++i)
        piece.push_back(alphabet[random() % alphabet.size()]);
      SCOPED_TRACE(piece);
      std::vector<Part> by_scan = byte_parts(table, piece);
      std::vector<Part> by_heap = by_scan;
      RankCache ranks(table, piece.size());
      merge_by_scan(ranks, piece, by_scan);
      merge_by_heap(ranks, piece, by_heap);
      ASSERT_EQ(ranks_of(by_heap), ranks_of(by_scan));
      std::string spelled;
      for (std::int32_t r : ranks_of(by_scan)) spelled += table.piece(r);
      ASSERT_EQ(spelled, piece);
    }
  }
}

TEST(Merge, ScanAndHeapAgreeOnLongPieces) {
  // Long enough that the heap sorts its first pairs by counting.
  const RankTable& table = cl100k_table();
  std::mt19937 random(7);
  for (const std::string alphabet : {"abcdefghijklmnopqrstuvwxyz", "ab"}) {
    std::string piece;
    for (int i = 0; i < 9000; ++i) piece.push_back(alphabet[random() % alphabet.size()]);
    std::vector<Part> by_scan = byte_parts(table, piece);
    std::vector<Part> by_heap = by_scan;
    RankCache ranks(table, piece.size());
    merge_by_scan(ranks, piece, by_scan);
    merge_by_heap(ranks, piece, by_heap);
    EXPECT_EQ(ranks_of(by_heap), ranks_of(by_scan));
  }
}

TEST(Merge, PartsThatAreNoTokenStayApart) {
  const RankTable& table = cl100k_table();
  const std::string piece = "hello";
  for (const auto merge : {&merge_by_scan, &merge_by_heap}) {
    std::vector<Part> parts = byte_parts(table, piece);
    parts[2].rank = kNoRank;
    RankCache ranks(table, 0);
    merge(ranks, piece, parts);
    EXPECT_EQ(ranks_of(parts), (std::vector<std::int32_t>{383, kNoRank, 385}));
  }
}

TEST(Merge, OnePartIsLeftAsItIs) {
  const RankTable& table = cl100k_table();
  for (const auto merge : {&merge_by_scan, &merge_by_heap, &merge_parts}) {
    RankCache ranks(table, 0);
    std::vector<Part> parts = {{0, 71}};
    merge(ranks, "h", parts);
    EXPECT_EQ(ranks_of(parts), (std::vector<std::int32_t>{71}));
    std::vector<Part> none;
    merge(ranks, "", none);
    EXPECT_TRUE(none.empty());
  }
}

}  // namespace
}  // namespace tavik::internal::tiktoken
