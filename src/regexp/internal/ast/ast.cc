/*
 * Builds, moves, destroys and prints the nodes of a parsed regular expression. The factory
 * functions set a node's kind and the fields that kind uses, and derive its size from the sizes of
 * its children, so the size is known without walking the tree. Sizes estimate the steps a node
 * expands to and stop at kSizeSaturation.
 */
#include "regexp/internal/ast/ast.h"

#include <algorithm>
#include <cstdio>

namespace regexp::internal::ast {
namespace {

// Caps a value that has already been computed, so the sum passed in must itself fit in 64 bits.
int64_t saturate(int64_t v) {
  return std::min(v, Ast::kSizeSaturation);
}

int64_t times(int64_t count, int64_t size) {
  // Dividing first finds a product that is too large without computing it. With a cap of 1000, 3
  // times 400 is caught because 400 exceeds 1000 / 3 = 333. A count of zero skips the division and
  // gives 0.
  if (count != 0 && size > Ast::kSizeSaturation / count) return Ast::kSizeSaturation;
  return saturate(count * size);
}

}  // namespace

std::string_view assertion_name(AssertionKind kind) {
  switch (kind) {
    case AssertionKind::BeginText:
      return "BeginText";
    case AssertionKind::EndText:
      return "EndText";
    case AssertionKind::BeginLine:
      return "BeginLine";
    case AssertionKind::EndLine:
      return "EndLine";
    case AssertionKind::WordBoundary:
      return "WordBoundary";
    case AssertionKind::NotWordBoundary:
      return "NotWordBoundary";
  }
  // Reached only by a value outside the enum.
  return "?";
}

Ast Ast::empty() {
  return Ast();
}

Ast Ast::char_class(bool negated, unicode::SharedRanges ranges) {
  Ast a;
  a.kind_ = Kind::CharClass;
  a.negated_ = negated;
  a.ranges_ = std::move(ranges);
  // A class counts as one step however many ranges it has.
  a.size_ = 1;
  return a;
}

Ast Ast::assertion(AssertionKind kind) {
  Ast a;
  a.kind_ = Kind::Assertion;
  a.assertion_ = kind;
  a.size_ = 1;
  return a;
}

// The extra is what the operator adds around its body. The size is read before the node is moved
// away.
Ast Ast::wrap(Kind kind, Ast node, int64_t extra) {
  Ast a;
  a.kind_ = kind;
  a.size_ = saturate(node.size_ + extra);
  a.children_.push_back(std::move(node));
  return a;
}

// Capture: two saves around the body. Star: split, body, split (the second loops back or
// leaves, as the first does). Plus: body, split. Optional: split, body.
Ast Ast::capture(int index, Ast node) {
  Ast a = wrap(Kind::Capture, std::move(node), 2);
  a.index_ = index;
  return a;
}

Ast Ast::star(bool greedy, Ast node) {
  Ast a = wrap(Kind::Star, std::move(node), 2);
  a.greedy_ = greedy;
  return a;
}

Ast Ast::plus(bool greedy, Ast node) {
  Ast a = wrap(Kind::Plus, std::move(node), 1);
  a.greedy_ = greedy;
  return a;
}

Ast Ast::optional(bool greedy, Ast node) {
  Ast a = wrap(Kind::Optional, std::move(node), 1);
  a.greedy_ = greedy;
  return a;
}

Ast Ast::repeat(bool greedy, int min, std::optional<int> max, Ast node) {
  Ast a;
  a.kind_ = Kind::Repeat;
  a.greedy_ = greedy;
  a.min_ = min;
  a.max_ = max;
  // min copies, then either a loop (split, body, jump) or max - min optional copies.
  const int64_t body = node.size_;
  // With a body of size 3, {2,5} gives 2 * 3 + 3 * 4 = 18, and {2,} gives 2 * 3 + 3 + 2 = 11, the
  // loop having its own copy of the body. A max must not be below min, or the second count would
  // be negative.
  a.size_ = max ? saturate(times(min, body) + times(*max - min, body + 1))
                : saturate(times(min, body) + body + 2);
  a.children_.push_back(std::move(node));
  return a;
}

Ast Ast::concat(std::vector<Ast> items) {
  Ast a;
  a.kind_ = Kind::Concat;
  // Capping at each step keeps the running sum from overflowing, however long the list is.
  for (const Ast& item : items) a.size_ = saturate(a.size_ + item.size_);
  a.children_ = std::move(items);
  return a;
}

Ast Ast::alternate(Ast left, Ast right) {
  Ast a;
  a.kind_ = Kind::Alternate;
  a.size_ = saturate(left.size_ + right.size_ + 2);
  a.children_.push_back(std::move(left));
  a.children_.push_back(std::move(right));
  return a;
}

Ast Ast::back_reference(int index) {
  Ast a;
  a.kind_ = Kind::BackReference;
  a.index_ = index;
  a.size_ = 1;
  return a;
}

Ast& Ast::operator=(Ast&& other) noexcept {
  if (this != &other) {
    // The other node may lie inside this one's own children. Moving the old contents into a local
    // keeps them alive until the fields have been copied, and they are destroyed on leaving the
    // block.
    Ast old = std::move(*this);
    kind_ = other.kind_;
    negated_ = other.negated_;
    greedy_ = other.greedy_;
    assertion_ = other.assertion_;
    index_ = other.index_;
    min_ = other.min_;
    max_ = other.max_;
    ranges_ = std::move(other.ranges_);
    children_ = std::move(other.children_);
    size_ = other.size_;
  }
  return *this;
}

Ast::~Ast() {
  // A long alternation is a deep left spine; take it apart with a work list so that no
  // pattern can exhaust the stack here.
  if (children_.empty()) return;
  std::vector<Ast> work = std::move(children_);
  while (!work.empty()) {
    Ast a = std::move(work.back());
    work.pop_back();
    for (Ast& c : a.children_) work.push_back(std::move(c));
    // The children now sit in the work list, so clearing their emptied shells lets this node's own
    // destructor return early.
    a.children_.clear();
  }
}

std::string Ast::dump() const {
  std::string out;
  dump_to(out);
  return out;
}

void Ast::dump_to(std::string& out) const {
  switch (kind_) {
    case Kind::Empty:
      out += "Empty";
      return;
    case Kind::CharClass: {
      out += negated_ ? "Class^[" : "Class[";
      char buf[32];
      // The ranges are a flat list of low and high ends, printed in hexadecimal: 30, 39, 41, 5A
      // gives "Class[30-39 41-5A]".
      for (std::size_t i = 0; i + 1 < ranges_->size(); i += 2) {
        std::snprintf(buf, sizeof buf, "%s%X-%X", i ? " " : "", (*ranges_)[i], (*ranges_)[i + 1]);
        out += buf;
      }
      out += "]";
      return;
    }
    case Kind::Assertion:
      out += "Assertion(";
      out += assertion_name(assertion_);
      out += ")";
      return;
    case Kind::Capture:
      out += "Capture(" + std::to_string(index_) + ", ";
      break;
    case Kind::Star:
      out += greedy_ ? "Star(" : "Star?(";
      break;
    case Kind::Plus:
      out += greedy_ ? "Plus(" : "Plus?(";
      break;
    case Kind::Optional:
      out += greedy_ ? "Optional(" : "Optional?(";
      break;
    case Kind::Repeat:
      out += greedy_ ? "Repeat(" : "Repeat?(";
      // An open upper bound leaves its place empty, so {2,} prints as "2,, " and {2,5} as "2,5, ".
      out += std::to_string(min_) + "," + (max_ ? std::to_string(*max_) : "") + ", ";
      break;
    case Kind::Concat:
      out += "Concat(";
      break;
    case Kind::Alternate:
      out += "Alternate(";
      break;
    case Kind::BackReference:
      out += "BackReference(" + std::to_string(index_) + ")";
      return;
  }
  // Only kinds that left the switch by break arrive here, each with a parenthesis still open;
  // leaves have already returned.
  for (std::size_t i = 0; i < children_.size(); ++i) {
    if (i) out += ", ";
    children_[i].dump_to(out);
  }
  out += ")";
}

}  // namespace regexp::internal::ast
