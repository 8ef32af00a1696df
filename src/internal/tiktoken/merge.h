// The byte-pair merge of one piece.
//
// A piece is cut into parts, each a token. While two adjacent parts join into a token, the
// pair whose joined token has the lowest rank is merged, the leftmost one among equal ranks.
// A part whose rank names no token of the table (kNoRank, say) never joins a neighbour and
// keeps its rank.
//
// Two ways give the same parts: merge_by_scan looks over every pair after each merge, which
// is quickest for the short pieces that make up nearly all text; merge_by_heap, for the long
// ones, keeps the parts in a linked list and takes the pairs from a sorted list of the first
// pairs and a heap of those that merging forms, O(n log n) for a piece of n parts. A
// million letters take a fraction of a second. merge_parts picks between them by length. A rank of
// -1 or kNoRank is never a merge's result, so either may mark a part that is no token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/tiktoken/rank_table.h"

namespace tavik::internal::tiktoken {

struct Part {
  std::size_t start;  // the part's first byte in the piece; the next part's start ends it
  std::int32_t rank;  // its token, or a rank outside the table
};

// Pieces of up to this many parts are merged by scanning: below it a scan of a few pairs
// costs less than keeping a heap.
inline constexpr std::size_t kScanMergeLimit = 64;

// The heap keeps positions in 32 bits. A longer piece (4 GiB of letters) is merged by
// scanning.
inline constexpr std::size_t kHeapMergeLimit = 0xFFFFFFFFu;

// Each rewrites `parts`, the parts of `piece` in order (the first starting at 0), into the
// merged parts, looking tokens up through `ranks`.
void merge_parts(RankCache& ranks, std::string_view piece, std::vector<Part>& parts);
void merge_by_scan(RankCache& ranks, std::string_view piece, std::vector<Part>& parts);
void merge_by_heap(RankCache& ranks, std::string_view piece, std::vector<Part>& parts);

}  // namespace tavik::internal::tiktoken
