// A map that iterates in insertion order, for the loop's tables (descriptors, child waiters,
// job waiters): cleanup visits them in the order they were entered.
#pragma once

#include <iterator>
#include <list>
#include <unordered_map>
#include <utility>

namespace async::internal::event_loop {

template <class K, class V>
class OrderedMap {
 public:
  bool empty() const { return index_.empty(); }
  std::size_t size() const { return index_.size(); }
  bool contains(const K& key) const { return index_.count(key) != 0; }

  // False, changing nothing, when the key is already there.
  bool insert(const K& key, V value) {
    if (contains(key)) return false;
    items_.emplace_back(key, std::move(value));
    index_.emplace(key, std::prev(items_.end()));
    return true;
  }

  V* find(const K& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->second;
  }

  void erase(const K& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return;
    items_.erase(it->second);
    index_.erase(it);
  }

  void clear() {
    index_.clear();
    items_.clear();
  }

  // Entries in insertion order; f must not change the map.
  template <class F>
  void for_each(F f) {
    for (auto& [key, value] : items_) f(key, value);
  }

 private:
  std::list<std::pair<K, V>> items_;
  std::unordered_map<K, typename std::list<std::pair<K, V>>::iterator> index_;
};

}  // namespace async::internal::event_loop
