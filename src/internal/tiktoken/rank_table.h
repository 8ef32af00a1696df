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
  std::int32_t find(std::string_view bytes) const {
    const std::uint64_t head = head_of(bytes);
    return find(bytes, head, hash_key(head, bytes));
  }

  // The bytes of token `rank` (0 <= rank < size()); empty for a rank that no entry holds.
  std::string_view piece(std::int32_t rank) const {
    return pieces_[static_cast<std::size_t>(rank)];
  }

  std::size_t size() const { return pieces_.size(); }

  // The length of the longest token.
  std::size_t longest() const { return longest_; }

  // Whether `rank` is one of the table's, 0 <= rank < size().
  bool holds(std::int32_t rank) const { return static_cast<std::uint32_t>(rank) < pieces_.size(); }

  // The rank of the one-byte token `byte`, or kNoRank.
  std::int32_t byte_rank(unsigned char byte) const { return byte_ranks_[byte]; }

 private:
  friend class RankCache;

  static constexpr std::size_t kHeadBytes = 8;

  static std::uint64_t head_of(std::string_view bytes);
  static std::uint64_t hash_key(std::uint64_t head, std::string_view bytes);
  std::int32_t find(std::string_view bytes, std::uint64_t head, std::uint64_t hash) const;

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
  std::size_t longest_ = 0;
};

// A small memo of one table's answers for keys of up to eight bytes, kept for one encode or
// merge: text asks for the same few thousand tokens and pairs again and again, and the memo
// answers them from the processor's caches, which the table, some megabytes, outgrows.
class RankCache {
 public:
  // `capacity` is rounded up to a power of two within kMinEntries .. kMaxEntries.
  RankCache(const RankTable& table, std::size_t capacity);

  std::int32_t find(std::string_view bytes);
  const RankTable& table() const { return table_; }

 private:
  // Room for the distinct tokens and pairs of a long text: 512 KiB, a few times smaller
  // than the table, which is what lets it stay in the processor's caches.
  static constexpr std::size_t kMaxEntries = 32768;
  static constexpr std::size_t kMinEntries = 64;
  static constexpr std::uint32_t kUnused = 0xFFFFFFFFu;

  struct Entry {
    std::uint64_t head;
    std::uint32_t length;  // kUnused for an empty entry
    std::int32_t rank;
  };

  const RankTable& table_;
  std::vector<Entry> entries_;
  std::size_t mask_;
};

}  // namespace tavik::internal::tiktoken
