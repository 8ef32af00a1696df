// The remembered token counts of recently counted messages and tool declarations.
//
// A model turn counts the whole conversation several times (before pruning, after pruning,
// and again on the next turn), and nearly every message is the same each time. The memo maps
// a key that determines a count (the texts that the count is made of) to the count, so an
// unchanged message is counted without being encoded again. Counts are exact: a key holds
// every text that enters its count, never a hash of them.
//
// Memory stays bounded by the counts in use: entries live in two generations, and each new
// generation keeps only what was looked up since the one before it began (`next_generation`,
// called once per counted request), so a message that has left the conversation, or a tool
// output that the pruner has cleared, is forgotten one request later. A generation that grows
// beyond kMaxMemoBytes starts the next one early.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace tavik::internal::token {

// Caps the key text held by one generation: far above any conversation that fits a model's
// context, so the cap only matters for a caller that counts without ever counting a request.
inline constexpr std::size_t kMaxMemoBytes = std::size_t{64} << 20;

// The longest texts of one message that the memo keeps: a key is a copy of its texts, and a
// message of megabytes is better counted again than held twice.
inline constexpr std::size_t kMaxMemoKeyBytes = std::size_t{1} << 20;

class CountMemo {
 public:
  // The count stored under `key` in either generation; an entry found in the older one moves
  // into the current one.
  std::optional<std::int64_t> find(const std::string& key);

  // Stores `count` under `key` in the current generation.
  void insert(std::string key, std::int64_t count);

  // Drops the older generation; the current one becomes the older.
  void next_generation();

  // Entries in both generations.
  std::size_t size() const { return current_.size() + previous_.size(); }

 private:
  using Map = std::unordered_map<std::string, std::int64_t>;
  Map current_;
  Map previous_;
  std::size_t current_bytes_ = 0;
};

}  // namespace tavik::internal::token
