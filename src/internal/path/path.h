// Path arithmetic on text: splitting, normalising, joining, making absolute or relative, and
// taking the directory part, last component, stem and extension.
//
// POSIX rules with '/' as the only separator and '.' as the only other character that means
// anything; everything else, '\' and ':' included, is part of a name. Two properties differ
// from many libraries: a path that begins with exactly two slashes keeps "//" as its own root,
// and a ".." that cannot cancel an ordinary name is kept, also right after the root, so "/.."
// stays "/..". Nothing here touches the file system except that resolve() and relative() read
// the working directory for relative arguments.
//
// Arguments are views: a whole string or a slice of one gives the same result. dirname(),
// basename(), stem() and ext() return views into their argument or into static constants and
// never allocate; the others build new strings.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::internal::path {

// The components of a path, found lazily as views into it: first the root ("/" or "//") if
// there is one, then every non-empty name between slashes. "." and ".." are yielded as they
// stand. The empty path has none.
class Split {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = const std::string_view&;

    iterator() = default;
    const std::string_view& operator*() const { return current_; }
    const std::string_view* operator->() const { return &current_; }
    iterator& operator++() {
      advance();
      return *this;
    }
    void operator++(int) { advance(); }
    bool operator==(const iterator& other) const {
      return done_ == other.done_ && (done_ || (path_.data() == other.path_.data() &&
                                                current_.data() == other.current_.data()));
    }

   private:
    friend class Split;
    explicit iterator(std::string_view path);
    void advance();

    std::string_view path_;
    std::size_t pos_ = 0;
    std::string_view current_;
    bool done_ = true;
  };

  explicit Split(std::string_view path) : path_(path) {}
  iterator begin() const { return iterator(path_); }
  iterator end() const { return iterator(); }

 private:
  std::string_view path_;
};

inline Split split(std::string_view path) {
  return Split(path);
}

// A list of components; the views borrow from the paths they came from.
using Parts = std::vector<std::string_view>;

// Folds one component into `parts`: "" and "." are dropped; ".." removes a last ordinary
// name, and is appended when there is none (empty list, only a root, or a last "..").
void push_normalized_part(Parts& parts, std::string_view part);

// The text of a component list: "." when empty; a leading root directly followed by the
// other components joined with "/"; otherwise the components joined with "/".
std::string join_parts(const Parts& parts);

// The normal form: no "." components, single slashes, no trailing slash (unless the path is
// a root), ".." only at the start or right after the root; "." for an empty result.
std::string normalize(std::string_view path);

// `first` followed by `second`, normalised. An absolute `second` wins; "." or "" on either
// side gives the other; ".." in `second` can remove components of `first`.
std::string join(std::string_view first, std::string_view second);

// The path made absolute against the working directory, normalised. Raises what os::cwd()
// raises, only for a relative path.
std::string resolve(std::string_view path);

// `target` relative to `base`, both resolved first (base first); "." when they are equal.
// When one is under the root "/" and the other under "//", no relative path leads from one
// to the other and the resolved target is returned.
std::string relative(std::string_view base, std::string_view target);

// The directory part, without normalising: everything before the last component (which is
// empty when the path ends in '/'), without trailing slashes; "." when there is no '/', "//"
// for exactly two leading slashes and "/" for any other run of slashes only.
std::string_view dirname(std::string_view path);

// The last component: the text after the last '/' once one trailing '/' is dropped.
std::string_view basename(std::string_view path);

// The path before its last '.' (searched in the whole path, not only the last component); the
// whole path when there is none. stem() + ext() is always the path.
std::string_view stem(std::string_view path);

// The path from its last '.' on, the '.' included; empty when there is none.
std::string_view ext(std::string_view path);

// True when the path is non-empty and begins with '/'.
inline bool is_absolute(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

}  // namespace tavik::internal::path
