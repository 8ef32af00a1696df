/*
 * Turns a rank map into an open-addressed hash table from token bytes to ranks, with an array back
 * from rank to bytes, and puts a small direct-mapped memo in front. The constructor copies the
 * tokens into one string and fills the slots by linear probing; cutting views and looking up the
 * single bytes come last, since both read the finished slots. RankCache::find computes a key's
 * head and hash once and hands them to the table on a miss.
 */
#include "internal/tiktoken/rank_table.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/error.h"

namespace tavik::internal::tiktoken {

namespace {

// At most this share of slots is used, so that probe sequences stay short.
constexpr std::size_t kSlotsPerEntry = 2;

}  // namespace

// The first eight bytes, zero-padded, loaded without a call: this runs for every lookup.
std::uint64_t RankTable::head_of(std::string_view s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  if (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
  }
  // The two loads overlap below eight bytes. For n = 5, high holds bytes 1 to 4; shifting right by
  // 24 leaves byte 4, which then lands in bits 32 to 39.
  if (n >= 4) {
    std::uint32_t low, high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);  // bytes n-4 .. n-1; the last n-4 of them are new
    return low | (static_cast<std::uint64_t>(high) >> (8 * (8 - n)) << 32);
  }
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < n; ++i) word |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return word;
}

// Keys are hashed a word at a time: most are a few bytes long, some a hundred or more.
std::uint64_t RankTable::hash_key(std::uint64_t head, std::string_view s) {
  // The length is mixed in because zero-padding gives "a" and "a\0" the same head.
  std::uint64_t h = (0x9E3779B97F4A7C15ull ^ s.size()) + head;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 32;
  for (std::size_t i = kHeadBytes; i < s.size(); i += kHeadBytes) {
    h = (h ^ head_of(s.substr(i))) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 29;
  return h;
}

RankTable::RankTable(const Ranks& ranks) {
  std::size_t total = 0;
  for (const auto& [bytes, rank] : ranks) {
    if (rank < 0 || static_cast<std::size_t>(rank) >= ranks.size()) {
      throw core::Failure("rank " + std::to_string(rank) + " out of range");
    }
    total += bytes.size();
    longest_ = std::max(longest_, bytes.size());
  }
  // Key offsets and lengths are stored in 32 bits, so the sum must fit.
  if (total > std::numeric_limits<std::uint32_t>::max()) {
    throw core::Failure("rank table too large");
  }
  // A power of two lets mask_ replace a modulo, and at least half the slots stay empty, which is
  // what ends a probe for an absent key. 14 ranks need 28, so they get 32 slots.
  std::size_t capacity = 16;
  while (capacity < ranks.size() * kSlotsPerEntry) capacity *= 2;
  mask_ = capacity - 1;
  slots_.assign(capacity, Slot{0, -1, 0});
  key_offsets_.assign(capacity, 0);
  pieces_.resize(ranks.size());
  bytes_.reserve(total);
  for (const auto& [bytes, rank] : ranks) {
    const std::size_t offset = bytes_.size();
    bytes_ += bytes;
    const std::uint64_t head = head_of(bytes);
    std::size_t i = hash_key(head, bytes) & mask_;
    while (slots_[i].rank >= 0) i = (i + 1) & mask_;
    slots_[i] = Slot{head, rank, static_cast<std::uint32_t>(bytes.size())};
    key_offsets_[i] = static_cast<std::uint32_t>(offset);
  }
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].rank >= 0) {
      pieces_[static_cast<std::size_t>(slots_[i].rank)] =
          std::string_view(bytes_).substr(key_offsets_[i], slots_[i].length);
    }
  }
  for (std::size_t b = 0; b < byte_ranks_.size(); ++b) {
    const char byte = static_cast<char>(b);
    byte_ranks_[b] = find(std::string_view(&byte, 1));
  }
}

std::int32_t RankTable::find(std::string_view bytes, std::uint64_t head, std::uint64_t hash) const {
  for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
    const Slot& slot = slots_[i];
    if (slot.rank < 0) return kNoRank;
    // Head and length settle a key of up to eight bytes; only longer ones are read from bytes_.
    if (slot.head == head && slot.length == bytes.size() &&
        (bytes.size() <= kHeadBytes ||
         std::memcmp(bytes_.data() + key_offsets_[i] + kHeadBytes, bytes.data() + kHeadBytes,
                     bytes.size() - kHeadBytes) == 0)) {
      return slot.rank;
    }
  }
}

RankCache::RankCache(const RankTable& table, std::size_t capacity) : table_(table) {
  std::size_t size = kMinEntries;
  while (size < capacity && size < kMaxEntries) size *= 2;
  // kUnused is far above eight, so an unused entry never equals the length of a key that the memo
  // takes.
  entries_.assign(size, Entry{0, kUnused, kNoRank});
  mask_ = size - 1;
}

std::int32_t RankCache::find(std::string_view bytes) {
  const std::uint64_t head = RankTable::head_of(bytes);
  const std::uint64_t hash = RankTable::hash_key(head, bytes);
  if (bytes.size() > RankTable::kHeadBytes) return table_.find(bytes, head, hash);
  // The table's probe uses the hash's low bits; the memo takes higher ones.
  Entry& entry = entries_[(hash >> 40) & mask_];
  if (entry.length == bytes.size() && entry.head == head) return entry.rank;
  // A miss evicts whatever was here. kNoRank is stored too, so a repeated absent key is also
  // answered by the memo.
  entry = Entry{head, static_cast<std::uint32_t>(bytes.size()), table_.find(bytes, head, hash)};
  return entry.rank;
}

}  // namespace tavik::internal::tiktoken
