// A map from text keys that iterates in the order in which its keys were first inserted.
//
// Setting an existing key replaces its value in place; nothing is ever removed, so an index
// into `entries()` stays valid while the map grows (walks over a module's packages and files
// rely on that).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavik::internal::vorn {

template <class V>
class InsertionOrderedMap {
 public:
  // The value under `key`, or nullptr. The pointer lasts until the next insertion.
  V* find(std::string_view key) {
    auto it = index_.find(std::string(key));
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  const V* find(std::string_view key) const {
    return const_cast<InsertionOrderedMap*>(this)->find(key);
  }

  void set(std::string key, V value) {
    auto [it, inserted] = index_.try_emplace(key, entries_.size());
    if (inserted) {
      entries_.emplace_back(std::move(key), std::move(value));
    } else {
      entries_[it->second].second = std::move(value);
    }
  }

  std::size_t size() const { return entries_.size(); }
  const std::vector<std::pair<std::string, V>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, V>> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace tavik::internal::vorn
