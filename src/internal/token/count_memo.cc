/*
 * Keeps counts in two maps by generation: a hit in the older one moves the entry forward, and a
 * turnover drops whatever stayed behind.
 */
#include "internal/token/count_memo.h"

#include <utility>

namespace tavik::internal::token {

std::optional<std::int64_t> CountMemo::find(const std::string& key) {
  if (const auto it = current_.find(key); it != current_.end()) return it->second;
  auto node = previous_.extract(key);
  if (node.empty()) return std::nullopt;
  const std::int64_t count = node.mapped();
  current_bytes_ += node.key().size();
  // Moves the node without copying its key; the lookup above has shown that current_ lacks it.
  current_.insert(std::move(node));
  if (current_bytes_ > kMaxMemoBytes) next_generation();
  return count;
}

void CountMemo::insert(std::string key, std::int64_t count) {
  const std::size_t bytes = key.size();
  // A key already present keeps its old count and adds no bytes.
  if (current_.emplace(std::move(key), count).second) current_bytes_ += bytes;
  if (current_bytes_ > kMaxMemoBytes) next_generation();
}

void CountMemo::next_generation() {
  previous_ = std::move(current_);
  current_ = Map();
  current_bytes_ = 0;
}

}  // namespace tavik::internal::token
