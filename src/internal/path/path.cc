/*
 * Works on paths as lists of components: `split` yields them lazily, `push_normalized_part` folds
 * them into a list and `join_parts` turns the list back into text. `normalize` is that chain, and
 * `join`, `resolve` and `relative` build on it. The four functions that take a path apart search
 * the raw text for the last slash or dot instead, without normalising.
 */
#include "internal/path/path.h"

#include "internal/os/os.h"

namespace tavik::internal::path {

namespace {

constexpr std::string_view kDot = ".";
constexpr std::string_view kDotDot = "..";
constexpr std::string_view kRoot = "/";
constexpr std::string_view kDoubleRoot = "//";
constexpr std::string_view kEmpty = "";

bool is_root(std::string_view part) {
  return part == kRoot || part == kDoubleRoot;
}

bool only_slashes(std::string_view text) {
  return text.find_first_not_of('/') == std::string_view::npos;
}

}  // namespace

Split::iterator::iterator(std::string_view path) : path_(path), done_(false) {
  // "//a" yields the root "//" and goes on at offset 2, while "///a" fails the third-character
  // test and yields "/" below.
  if (path_.size() >= 2 && path_[0] == '/' && path_[1] == '/' &&
      (path_.size() == 2 || path_[2] != '/')) {
    current_ = kDoubleRoot;
    pos_ = 2;
    return;
  }
  if (!path_.empty() && path_[0] == '/') {
    current_ = kRoot;
    pos_ = path_.find_first_not_of('/');
    // With slashes alone nothing follows the root; standing at the end makes the next `advance`
    // finish.
    if (pos_ == std::string_view::npos) pos_ = path_.size();
    return;
  }
  advance();
}

void Split::iterator::advance() {
  pos_ = path_.find_first_not_of('/', pos_);
  if (pos_ == std::string_view::npos) {
    done_ = true;
    current_ = {};
    return;
  }
  std::size_t end = path_.find('/', pos_);
  if (end == std::string_view::npos) end = path_.size();
  current_ = path_.substr(pos_, end - pos_);
  pos_ = end;
}

void push_normalized_part(Parts& parts, std::string_view part) {
  if (part.empty() || part == kDot) return;
  if (part == kDotDot) {
    // For "a/../..", the first ".." removes "a" and the second finds an empty list, so it is kept.
    if (parts.empty() || (parts.size() == 1 && is_root(parts[0])) || parts.back() == kDotDot) {
      parts.push_back(part);
    } else {
      parts.pop_back();
    }
    return;
  }
  parts.push_back(part);
}

std::string join_parts(const Parts& parts) {
  if (parts.empty()) return std::string(kDot);
  std::string out;
  std::size_t i = 0;
  if (is_root(parts[0])) {
    out = parts[0];
    i = 1;
  }
  // `first` marks where the names begin, so that no slash is added after a root: "/", "a", "b"
  // gives "/a/b".
  for (std::size_t first = i; i < parts.size(); ++i) {
    if (i != first) out += '/';
    out += parts[i];
  }
  return out;
}

std::string normalize(std::string_view path) {
  Parts parts;
  for (std::string_view part : split(path)) push_normalized_part(parts, part);
  return join_parts(parts);
}

std::string join(std::string_view first, std::string_view second) {
  std::string a = normalize(first);
  std::string b = normalize(second);
  if (a == kDot) return b;
  if (b == kDot) return a;
  // `normalize` returns at least ".", so front() has a character to read.
  if (b.front() == '/') return b;
  // A root already ends in a slash; adding another would turn "/" and "a" into "//a", which has a
  // different root. The second normalisation lets ".." in `b` cancel names in `a`.
  if (is_root(a)) return normalize(a + b);
  return normalize(a + "/" + b);
}

std::string resolve(std::string_view path) {
  if (is_absolute(path)) return normalize(path);
  return join(os::cwd(), path);
}

std::string relative(std::string_view base, std::string_view target) {
  const std::string p = resolve(base);
  const std::string q = resolve(target);
  if (p == q) return std::string(kDot);
  // These views borrow from `p` and `q`, which must outlive both lists.
  const Parts from(split(p).begin(), split(p).end());
  const Parts to(split(q).begin(), split(q).end());
  // Both are absolute, so each list starts with its root.
  if (from.front() != to.front()) return q;
  std::size_t common = 0;
  while (common < from.size() && common < to.size() && from[common] == to[common]) ++common;
  // One ".." for each base component past the shared ones. From "/a/b/c" to "/a/x", the root and
  // "a" are shared, which leaves two ".." and then "x": "../../x".
  Parts parts(from.size() - common, kDotDot);
  for (std::size_t i = common; i < to.size(); ++i) push_normalized_part(parts, to[i]);
  return join_parts(parts);
}

std::string_view dirname(std::string_view path) {
  const std::size_t last = path.rfind('/');
  if (last == std::string_view::npos) return kDot;
  std::string_view head = path.substr(0, last + 1);
  // For "//a" the head is "//" and stays so; for "///a" it is three slashes and becomes "/".
  if (only_slashes(head)) return head.size() == 2 ? kDoubleRoot : kRoot;
  return head.substr(0, head.find_last_not_of('/') + 1);
}

std::string_view basename(std::string_view path) {
  // Just one slash is dropped, so "a/" gives "a" but "a//" gives an empty name.
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t last = path.rfind('/');
  if (last == std::string_view::npos) return path;
  return path.substr(last + 1);
}

std::string_view stem(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? path : path.substr(0, dot);
}

std::string_view ext(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? kEmpty : path.substr(dot);
}

}  // namespace tavik::internal::path
