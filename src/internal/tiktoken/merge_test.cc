/*
 * Checks the ways of merging against one another on the real cl100k_base table. Pieces drawn from
 * small alphabets are cut into single bytes and merged by scanning and by heap, and the heap's
 * result then serves as the reference for the long merge. The random generators have fixed seeds,
 * so a failure comes back on the next run. Smaller cases pin down what agreement alone would not
 * show: ties, parts that are no token, and pieces with no pair at all.
 */
#include "internal/tiktoken/merge.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "internal/tiktoken/arg_min.h"
#include "internal/tiktoken/long_merge.h"
#include "internal/tiktoken/mergeable_ranks.h"

namespace tavik::internal::tiktoken {
namespace {

// Parsed on the first call and shared by the tests after it, since the rank text runs to 100,256
// lines.
const RankTable& cl100k_table() {
  static const RankTable table(parse_ranks(cl100k_base_mergeable_ranks()));
  return table;
}

// The starting state of a merge: part i starts at byte i. The cast keeps bytes from 0x80 up from
// turning negative where char is signed.
std::vector<Part> byte_parts(const RankTable& table, std::string_view piece) {
  std::vector<Part> parts;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    parts.push_back(Part{i, table.byte_rank(static_cast<unsigned char>(piece[i]))});
  }
  return parts;
}

// Drops the starts, which the ranks imply: each token's length gives where the next begins.
std::vector<std::int32_t> ranks_of(const std::vector<Part>& parts) {
  std::vector<std::int32_t> out;
  for (const Part& p : parts) out.push_back(p.rank);
  return out;
}

// In {5, 3, 3} the answer is index 1, the leftmost 3. kNoRank never counts as a minimum, so a list
// of nothing else gives -1, as an empty one does.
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
  // The explicit length 9 keeps the string that opens with a zero byte from ending there.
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
      // Lengths run from 2 to 401, on both sides of kScanMergeLimit; each merge is called
      // directly, so merge_parts has no say.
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
      // Two merges could agree on a wrong answer, so the tokens must also spell the piece again.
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
    // 9000 bytes have 8999 adjacent pairs and the counting sort starts at 8192 that join, so up to
    // 807 may fail to.
    for (int i = 0; i < 9000; ++i) piece.push_back(alphabet[random() % alphabet.size()]);
    std::vector<Part> by_scan = byte_parts(table, piece);
    std::vector<Part> by_heap = by_scan;
    RankCache ranks(table, piece.size());
    merge_by_scan(ranks, piece, by_scan);
    merge_by_heap(ranks, piece, by_heap);
    EXPECT_EQ(ranks_of(by_heap), ranks_of(by_scan));
  }
}

TEST(Merge, TheLongMergeAgreesWithTheHeap) {
  const RankTable& table = cl100k_table();
  std::mt19937 random(3141);
  // Letters, runs that the table holds long tokens of, white space and punctuation, bytes of
  // characters beyond ASCII, and any byte at all.
  const std::string alphabets[] = {
      "abcdefghijklmnopqrstuvwxyz",
      "ab",
      "a",
      "aab",
      "  \n",
      "-=",
      "xyzzy",
      "\xc3\xa9\xc3\xb1"
      "e",
      "\xe4\xb8\x80\xe4\xba\x8c",
  };
  std::string any_byte;
  for (int b = 0; b < 256; ++b) any_byte.push_back(static_cast<char>(b));
  std::vector<std::string> pieces;
  for (const std::string& alphabet : alphabets) {
    // 63, 64 and 65 lie around the 64 bytes that one word of the long merge's bits covers.
    for (std::size_t length : {1, 2, 3, 63, 64, 65, 200, 1000, 5000}) {
      std::string piece;
      for (std::size_t i = 0; i < length; ++i)
        piece.push_back(alphabet[random() % alphabet.size()]);
      pieces.push_back(piece);
    }
  }
  for (int i = 0; i < 3; ++i) {
    std::string piece;
    for (int j = 0; j < 3000; ++j) piece.push_back(any_byte[random() % any_byte.size()]);
    pieces.push_back(piece);
  }
  for (const std::string run : {"a", "ab", " ", "-", "0"}) {
    std::string piece;
    while (piece.size() < 100'000) piece += run;
    pieces.push_back(piece);
    // The extra byte gives the run a different end, at 100,001 bytes.
    pieces.push_back(piece + "b");
  }
  for (const std::string& piece : pieces) {
    SCOPED_TRACE(piece.substr(0, 40) + " (" + std::to_string(piece.size()) + " bytes)");
    std::vector<Part> by_heap = byte_parts(table, piece);
    RankCache ranks(table, piece.size());
    merge_by_heap(ranks, piece, by_heap);
    std::vector<std::int32_t> by_long;
    ASSERT_TRUE(merge_long_piece(ranks, piece, by_long));
    ASSERT_EQ(by_long, ranks_of(by_heap));
    // An empty optional equals no number, so a refused count fails here too.
    EXPECT_EQ(count_long_piece(ranks, piece), by_heap.size());
  }
}

TEST(Merge, PartsThatAreNoTokenStayApart) {
  const RankTable& table = cl100k_table();
  const std::string piece = "hello";
  for (const auto merge : {&merge_by_scan, &merge_by_heap}) {
    std::vector<Part> parts = byte_parts(table, piece);
    // With the first l marked, neither "e" nor the second l can join it: "he" (383) forms on its
    // left and "lo" (385) on its right.
    parts[2].rank = kNoRank;
    RankCache ranks(table, 0);
    merge(ranks, piece, parts);
    EXPECT_EQ(ranks_of(parts), (std::vector<std::int32_t>{383, kNoRank, 385}));
  }
}

TEST(Merge, OnePartIsLeftAsItIs) {
  const RankTable& table = cl100k_table();
  // With fewer than two parts there is no pair, so the rank 71 must come back untouched and an
  // empty list stay empty.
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
