// The immutable tables of a byte-pair encoding: token bytes -> rank, and rank -> token bytes.
//
// Built once from a rank map whose ranks lie in 0 .. size-1; lookups never allocate. The
// table owns a copy of every token's bytes, so views it returns live as long as the table.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/tiktoken/rank_text.h"

namespace tavik::internal::tiktoken {

// The rank that no token has: "not a token" inside lookups and merges.
inline constexpr std::int32_t kNoRank = 2147483647;

class RankTable {
 public:
  // Raises core::Failure when a rank lies outside 0 .. ranks.size()-1.
  explicit RankTable(const Ranks& ranks);

  // The rank of `bytes`, or kNoRank when they are not a token.
  std::int32_t find(std::string_view bytes) const;

  // The bytes of token `rank` (0 <= rank < size()); empty for a rank that no entry holds.
  std::string_view piece(std::int32_t rank) const {
    return pieces_[static_cast<std::size_t>(rank)];
  }

  std::size_t size() const { return pieces_.size(); }

  // Whether `rank` is one of the table's, 0 <= rank < size().
  bool holds(std::int32_t rank) const { return static_cast<std::uint32_t>(rank) < pieces_.size(); }

  // The rank of the one-byte token `byte`, or kNoRank.
  std::int32_t byte_rank(unsigned char byte) const { return byte_ranks_[byte]; }

 private:
  // Most lookups are of keys of up to eight bytes, which a slot holds itself, so that a lookup
  // reads one slot and nothing else. Longer keys are compared on from key_offsets_.
  struct Slot {
    std::uint64_t head;  // the key's first eight bytes, zero-padded
    std::int32_t rank;   // -1 for an empty slot
    std::uint32_t length;
  };

  std::array<std::int32_t, 256> byte_ranks_;
  std::string bytes_;
  std::vector<std::string_view> pieces_;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> key_offsets_;  // per slot: where its key starts in bytes_
  std::size_t mask_ = 0;
};

}  // namespace tavik::internal::tiktoken
