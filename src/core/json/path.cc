/*
 * Grows a path by linking a new node to the shared chain of its parents, and writes the chain as a
 * JSON Pointer; an empty chain gives an empty string.
 */
#include "core/json/path.h"

#include <vector>

namespace core::json {

struct JsonPath::Node {
  std::shared_ptr<const Node> parent;
  std::string segment;  // the key, or the decimal index
};

JsonPath JsonPath::key(std::string_view key) const {
  return JsonPath(std::make_shared<const Node>(Node{node_, std::string(key)}));
}

JsonPath JsonPath::index(std::size_t index) const {
  return JsonPath(std::make_shared<const Node>(Node{node_, std::to_string(index)}));
}

std::string JsonPath::to_pointer() const {
  // Parent links lead from the last segment to the first, so the nodes are collected and then read
  // backwards: key "a/b", then index 0, gives /a~1b/0.
  std::vector<const Node*> nodes;
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) nodes.push_back(n);
  std::string out;
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    out.push_back('/');
    for (char c : (*it)->segment) {
      if (c == '~') {
        out += "~0";
      } else if (c == '/') {
        out += "~1";
      } else {
        out.push_back(c);
      }
    }
  }
  return out;
}

}  // namespace core::json
