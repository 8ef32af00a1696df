// The place of a value inside a JSON document, as decoders report it.
//
// A JsonPath is the root or a path extended by an object key or an array index. Extending is
// O(1) and shares the parent, so a decoder can hand a child path to every nested read and
// only a failure pays for the text form, a JSON Pointer ("" for the root, "/content/2" for
// index 2 of the key "content"; "~" and "/" inside keys written as "~0" and "~1").
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace core::json {

class JsonPath {
 public:
  // The root.
  JsonPath() = default;

  JsonPath key(std::string_view key) const;
  JsonPath index(std::size_t index) const;

  bool is_root() const { return node_ == nullptr; }

  // The JSON Pointer of the path.
  std::string to_pointer() const;

 private:
  struct Node;
  explicit JsonPath(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  std::shared_ptr<const Node> node_;
};

}  // namespace core::json
