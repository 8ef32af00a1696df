// `HeaderMap`: a header set that keeps insertion order.
//
// Setting a name that is present replaces its value in place; lookups are exact (heads that are
// read store names lower-cased, heads that are written send names as the caller spells them).
// Heads are small, so a vector with linear lookup is the cheapest form.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace async::http {

class HeaderMap {
 public:
  using Entry = std::pair<std::string, std::string>;

  HeaderMap() = default;
  HeaderMap(std::initializer_list<Entry> entries) {
    for (const Entry& e : entries) set(e.first, e.second);
  }

  // Replaces the value of `name` in its place, or appends the entry.
  void set(std::string_view name, std::string value) {
    if (std::string* v = find(name)) {
      *v = std::move(value);
    } else {
      entries_.emplace_back(std::string(name), std::move(value));
    }
  }

  // The value of `name`, or null; valid until the map next changes.
  const std::string* get(std::string_view name) const {
    for (const Entry& e : entries_) {
      if (e.first == name) return &e.second;
    }
    return nullptr;
  }
  std::string* find(std::string_view name) {
    for (Entry& e : entries_) {
      if (e.first == name) return &e.second;
    }
    return nullptr;
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

  friend bool operator==(const HeaderMap& a, const HeaderMap& b) {
    return a.entries_ == b.entries_;
  }

 private:
  std::vector<Entry> entries_;
};

}  // namespace async::http
