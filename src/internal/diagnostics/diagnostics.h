// `Diagnostics`: an ordered list of compiler diagnostics that several owners share, and
// `from_jsonl`, which reads one from the toolchain's output.
//
// The list has reference semantics: copying a `Diagnostics` copies the handle, not the
// diagnostics, so every copy sees (and changes) the same list. The project model keeps one per
// source segment and clears and refills it in place, while the tools read it through their
// own copies of the handle. `Diagnostics()` makes a new, empty list. A `Diagnostic` itself is
// a plain value.
//
// Reading is forgiving: the toolchain mixes diagnostic lines with progress lines and banners,
// so `from_jsonl` skips every line that is not a well-formed diagnostic and never fails.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "async/async.h"
#include "internal/diagnostics/diagnostic.h"

namespace tavik::internal::diagnostics {

class Diagnostics {
 public:
  using const_iterator = std::vector<Diagnostic>::const_iterator;

  Diagnostics() : items_(std::make_shared<std::vector<Diagnostic>>()) {}
  // A new list holding these diagnostics.
  explicit Diagnostics(std::vector<Diagnostic> items)
      : items_(std::make_shared<std::vector<Diagnostic>>(std::move(items))) {}

  void push(Diagnostic diagnostic) { items_->push_back(std::move(diagnostic)); }
  // Empties the list; every handle keeps seeing the same, now empty, list.
  void clear() { items_->clear(); }
  std::size_t length() const { return items_->size(); }
  bool is_empty() const { return items_->empty(); }

  // In list order. Pushing while iterating invalidates the iterators, as for a vector.
  const_iterator begin() const { return items_->begin(); }
  const_iterator end() const { return items_->end(); }
  const Diagnostic& operator[](std::size_t i) const { return (*items_)[i]; }

  // The values `f` gives, in list order, the absent ones left out; `f` returns an optional.
  template <class F>
  auto filter_map(F&& f) const {
    using Value = typename std::decay_t<decltype(f(std::declval<const Diagnostic&>()))>::value_type;
    std::vector<Value> out;
    for (const Diagnostic& d : *items_) {
      auto v = f(d);
      if (v) out.push_back(std::move(*v));
    }
    return out;
  }

  // Whether both handles name one list.
  bool same_list(const Diagnostics& other) const { return items_ == other.items_; }

  // The plain-text report the model reads: errors before warnings, at most `limit` entries,
  // each with an excerpt of `context` lines around its range, taken from `sources` (path to
  // text) where it names the diagnostic's path and else read from disk (a relative path under
  // `base_dir` when one is given), then a sentence counting what was left out. Never fails;
  // render.h gives the exact form.
  async::Async<std::string> render(int limit, int context,
                                   std::map<std::string, std::string> sources = {},
                                   std::optional<std::string> base_dir = std::nullopt) const;

 private:
  std::shared_ptr<std::vector<Diagnostic>> items_;
};

// Every diagnostic line of `text` in order. A line is trimmed of " \n\r\t" at both ends and
// read as JSON; a line that is not JSON, or JSON that is not a diagnostic, is skipped.
Diagnostics from_jsonl(std::string_view text);

}  // namespace tavik::internal::diagnostics
