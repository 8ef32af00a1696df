#include "regexp/internal/ast/literals.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "regexp/internal/unicode/ranges.h"

namespace regexp::internal::ast {

namespace {

using Set = std::vector<std::u16string>;

// At most this many literals in a set, and this many code units in one: beyond them a set says
// too little to be worth its search, or is a counted repetition spelled out.
constexpr std::size_t kMaxLiterals = 32;
constexpr std::size_t kMaxLiteralUnits = 64;
// A class of at most this many code points is taken as its members.
constexpr int64_t kMaxClassMembers = 4;
// Beyond this length the shortest literal of a set counts no more: every literal that long is
// rare enough, and fewer literals then make the better search.
constexpr std::size_t kLongEnough = 4;
// Code units compared, per pattern, in looking for the text that every member of a set holds:
// enough for any alternation a person writes, and a bound on patterns made to be slow.
constexpr int64_t kCommonPartBudget = 1 << 20;

// What the prefilter knows of the texts a node matches.
struct Literals {
  // Every text the node can match (more will do, never fewer) when they are few and short;
  // none otherwise. Holds "" when the node can match the empty text.
  std::optional<Set> exact;
  // Texts one of which every match of the node contains; empty when none is known.
  Set any;
};

bool holds_empty(const Set& set) {
  return std::any_of(set.begin(), set.end(), [](const std::u16string& s) { return s.empty(); });
}

void add_unique(Set& set, std::u16string s) {
  if (std::find(set.begin(), set.end(), s) == set.end()) set.push_back(std::move(s));
}

// Orders candidate sets: the longer their shortest member (up to kLongEnough), the better, then
// the fewer members. A set that is empty or holds "" is worth nothing.
std::pair<std::size_t, int64_t> worth(const Set& set) {
  if (set.empty() || holds_empty(set)) return {0, 0};
  std::size_t shortest = kLongEnough;
  for (const std::u16string& s : set) shortest = std::min(shortest, s.size());
  return {shortest, -static_cast<int64_t>(set.size())};
}

bool better(const Set& a, const Set& b) {
  return worth(a) > worth(b);
}

// What a match of `l` must contain: the better of its exact texts and its `any`.
Set contained(const Literals& l) {
  if (l.exact && better(*l.exact, l.any)) return *l.exact;
  return l.any;
}

// Every concatenation of a text of `a` with one of `b`; none beyond the limits.
std::optional<Set> product(const Set& a, const Set& b) {
  if (a.size() * b.size() > kMaxLiterals) return std::nullopt;
  Set out;
  for (const std::u16string& x : a) {
    for (const std::u16string& y : b) {
      if (x.size() + y.size() > kMaxLiteralUnits) return std::nullopt;
      add_unique(out, x + y);
    }
  }
  return out;
}

class Analysis {
 public:
  Literals of(const Ast& node) {
    switch (node.kind()) {
      case Ast::Kind::Empty:
      case Ast::Kind::Assertion:
        return {Set{u""}, {}};
      case Ast::Kind::CharClass:
        return of_class(node);
      case Ast::Kind::Capture:
        return of(node.node());
      case Ast::Kind::Concat: {
        std::vector<const Ast*> items;
        for (const Ast& item : node.items()) items.push_back(&item);
        return of_concat(items, nullptr);
      }
      case Ast::Kind::Alternate:
        return of_alternate(node);
      case Ast::Kind::Plus:
        return {std::nullopt, contained(of(node.node()))};
      case Ast::Kind::Optional:
        return of_repeat(node, 0, 1);
      case Ast::Kind::Repeat:
        return of_repeat(node, node.min(), node.max());
      case Ast::Kind::Star:
      case Ast::Kind::BackReference:
        return {};
    }
    return {};
  }

  // `passed_over`, when given, is a text whose substrings are not taken as the whole set.
  Literals of_concat(const std::vector<const Ast*>& items, const std::u16string* passed_over) {
    // Runs of items whose texts are known multiply out into candidates; the best of them and
    // of every other item's own set is what the whole must contain.
    Set best;
    const auto take = [&](const Set& candidate) {
      if (passed_over && !candidate.empty() &&
          std::all_of(candidate.begin(), candidate.end(), [&](const std::u16string& s) {
            return passed_over->find(s) != std::u16string::npos;
          })) {
        return;
      }
      if (better(candidate, best)) best = candidate;
    };
    std::optional<Set> run = Set{u""};
    bool whole = true;  // `run` still spans every item so far
    for (const Ast* item : items) {
      Literals l = of(*item);
      if (!l.exact) {
        if (run) take(*run);
        take(l.any);
        run.reset();
        whole = false;
        continue;
      }
      take(l.any);
      if (!run) {
        run = std::move(l.exact);
        continue;
      }
      std::optional<Set> longer = product(*run, *l.exact);
      if (!longer) {
        take(*run);
        run = std::move(l.exact);
        whole = false;
        continue;
      }
      run = std::move(longer);
    }
    if (run) take(*run);
    Literals out;
    if (whole && run) out.exact = std::move(run);
    out.any = std::move(best);
    return out;
  }

  // The set itself when small and no worse than the text all its members hold, else that text.
  Set bounded(Set set) {
    if (set.size() <= 1) return set;
    Set one;
    std::u16string common = common_part(set);
    if (!common.empty()) one.push_back(std::move(common));
    if (set.size() <= kMaxLiterals && !better(one, set)) return set;
    return one;
  }

 private:
  Literals of_class(const Ast& node) {
    if (node.negated()) return {};
    const unicode::Ranges r = unicode::simplify_char_ranges(*node.ranges());
    int64_t members = 0;
    for (std::size_t i = 0; i + 1 < r.size(); i += 2) {
      // A surrogate code point is never matched; such a class is left alone.
      if (r[i] <= 0xDFFF && r[i + 1] >= 0xD800) return {};
      members += r[i + 1] - r[i] + 1;
    }
    if (members == 0 || members > kMaxClassMembers) return {};
    Set exact;
    for (std::size_t i = 0; i + 1 < r.size(); i += 2) {
      for (int32_t c = r[i]; c <= r[i + 1]; ++c) {
        std::u16string s;
        append_code_point(s, c);
        exact.push_back(std::move(s));
      }
    }
    return {std::move(exact), {}};
  }

  Literals of_alternate(const Ast& node) {
    std::vector<const Ast*> branches;  // the right sides down the spine, then the leftmost
    const Ast* n = &node;
    while (n->kind() == Ast::Kind::Alternate) {
      branches.push_back(&n->right());
      n = &n->left();
    }
    branches.push_back(n);
    std::optional<Set> exact = Set{};
    Set any;
    bool every_branch = true;  // each branch so far has a set it must contain
    for (auto it = branches.rbegin(); it != branches.rend(); ++it) {
      Literals l = of(**it);
      if (exact && l.exact && exact->size() + l.exact->size() <= kMaxLiterals) {
        for (std::u16string& s : *l.exact) add_unique(*exact, std::move(s));
      } else {
        exact.reset();
      }
      const Set part = contained(l);
      if (part.empty() || holds_empty(part)) every_branch = false;
      if (!every_branch) continue;
      for (const std::u16string& s : part) add_unique(any, s);
      // Grown too large, the set gives way to the text all its members hold, which every branch
      // so far then holds; the branches still to come add to that.
      if (any.size() > kMaxLiterals) {
        any = bounded(std::move(any));
        if (any.empty()) every_branch = false;
      }
    }
    Literals out;
    out.exact = std::move(exact);
    if (every_branch) out.any = bounded(std::move(any));
    return out;
  }

  Literals of_repeat(const Ast& node, int min, std::optional<int> max) {
    const Literals inner = of(node.node());
    Literals out;
    if (min >= 1) out.any = contained(inner);
    if (!inner.exact || !max || *max > static_cast<int>(kMaxLiteralUnits)) return out;
    Set all;
    Set power = {u""};
    for (int k = 0; k <= *max; ++k) {
      if (k >= min) {
        for (const std::u16string& s : power) add_unique(all, s);
        if (all.size() > kMaxLiterals) return out;
      }
      if (k == *max) break;
      std::optional<Set> next = product(power, *inner.exact);
      if (!next) return out;
      power = std::move(*next);
    }
    out.exact = std::move(all);
    return out;
  }

  // The longest text of two or more units that every member holds; "" when there is none or
  // the budget is spent.
  std::u16string common_part(const Set& set) {
    const std::u16string& shortest = *std::min_element(
        set.begin(), set.end(),
        [](const std::u16string& a, const std::u16string& b) { return a.size() < b.size(); });
    for (std::size_t len = shortest.size(); len >= 2; --len) {
      for (std::size_t at = 0; at + len <= shortest.size(); ++at) {
        const std::u16string_view part(shortest.data() + at, len);
        bool everywhere = true;
        for (const std::u16string& s : set) {
          budget_ -= static_cast<int64_t>(s.size() * len);
          if (budget_ < 0) return {};
          if (s.find(part) == std::u16string::npos) {
            everywhere = false;
            break;
          }
        }
        if (everywhere) return std::u16string(part);
      }
    }
    return {};
  }

  int64_t budget_ = kCommonPartBudget;
};

}  // namespace

void append_code_point(std::u16string& out, int32_t c) {
  if (c >= 0x10000) {
    out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(c));
  }
}

std::vector<std::u16string> required_literals(const Ast& ast, const std::u16string& prefix) {
  Analysis analysis;
  const Ast* top = &ast;
  while (top->kind() == Ast::Kind::Capture) top = &top->node();
  Literals l;
  if (top->kind() == Ast::Kind::Concat && !prefix.empty()) {
    std::vector<const Ast*> items;
    for (const Ast& item : top->items()) items.push_back(&item);
    l = analysis.of_concat(items, &prefix);
  } else {
    l = analysis.of(*top);
  }
  Set from_exact = l.exact ? analysis.bounded(*l.exact) : Set{};
  Set from_any = analysis.bounded(l.any);
  Set set = better(from_any, from_exact) ? std::move(from_any) : std::move(from_exact);
  if (worth(set).first == 0) return {};
  if (set.size() == 1 && prefix.find(set[0]) != std::u16string::npos) return {};
  return set;
}

}  // namespace regexp::internal::ast
