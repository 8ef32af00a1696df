// The byte-pair merge of a long piece in little memory.
//
// The result is `merge_parts`'s for the piece cut into its bytes, every byte a token: while
// two adjacent parts join into a token, the pair of lowest rank is merged, the leftmost one
// among equal ranks. The heap of merge.h keeps some sixty bytes for each byte of a piece, so a
// piece of 15 MiB (a run of one letter) took a gigabyte. Here the parts are one bit a byte,
// set where a part starts: a part is a token, at most the table's longest token long, so its
// neighbours are found by looking over a few words of bits. The pairs are not kept at all:
// a pair's rank is looked up again when it is needed. What is kept is, per 64 bytes (one word
// of bits), a rank no pair starting there lies below, and over those a tree of minimums.
//
// The merge goes in rounds, one per rank r that is then the lowest of all pairs: the round
// walks the blocks that may hold a pair of rank r from left to right and merges those pairs
// in order. A merge forms at most two new pairs, both at or left of it; one whose rank is r or
// lower comes before every pair still to the right, so it is merged at once (with what it
// forms in turn, lowest rank and leftmost first), and one of a higher rank lowers the bound
// of its block for a later round. A block is walked in a round only when it merges there or
// its bound was low, so the work is a few walks of each block's bytes per merge level, about
// three bits a byte of memory, never quadratic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/tiktoken/rank_table.h"

namespace tavik::internal::tiktoken {

// The merged parts of `piece` as the ranks of its tokens, appended to `out`, when every byte
// of the piece is a token of the table; false (nothing appended) when one is not.
bool merge_long_piece(RankCache& ranks, std::string_view piece, std::vector<std::int32_t>& out);

// The number of tokens the same merge gives; none when a byte of the piece is no token.
std::optional<std::size_t> count_long_piece(RankCache& ranks, std::string_view piece);

}  // namespace tavik::internal::tiktoken
