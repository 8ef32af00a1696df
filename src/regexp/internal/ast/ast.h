// The syntax tree of a pattern: what the parser produces and the compiler consumes.
//
// A node is one of eleven variants (Kind). Children are owned; a character class shares its
// range list (often a Unicode table) instead of copying it. Trees of any depth are destroyed
// without recursion, and every node knows how many instructions it compiles to, so the parser
// can refuse a pattern before its program is built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "regexp/internal/unicode/tables.h"

namespace regexp::internal::ast {

struct Program;

enum class AssertionKind : uint8_t {
  BeginText,
  EndText,
  BeginLine,
  EndLine,
  WordBoundary,
  NotWordBoundary,
};

std::string_view assertion_name(AssertionKind kind);

class Ast {
 public:
  enum class Kind : uint8_t {
    Empty,
    CharClass,
    Assertion,
    Capture,
    Star,
    Plus,
    Optional,
    Repeat,
    Concat,
    Alternate,
    BackReference,
  };

  static Ast empty();
  // `ranges` in the order written; the compiler normalises them.
  static Ast char_class(bool negated, unicode::SharedRanges ranges);
  static Ast assertion(AssertionKind kind);
  static Ast capture(int index, Ast node);
  static Ast star(bool greedy, Ast node);
  static Ast plus(bool greedy, Ast node);
  static Ast optional(bool greedy, Ast node);
  // An absent `max` means unbounded.
  static Ast repeat(bool greedy, int min, std::optional<int> max, Ast node);
  // Two or more items.
  static Ast concat(std::vector<Ast> items);
  static Ast alternate(Ast left, Ast right);
  static Ast back_reference(int index);

  Ast(Ast&&) noexcept = default;
  Ast& operator=(Ast&&) noexcept;
  ~Ast();

  Kind kind() const { return kind_; }
  bool negated() const { return negated_; }
  const unicode::SharedRanges& ranges() const { return ranges_; }
  AssertionKind assertion_kind() const { return assertion_; }
  int index() const { return index_; }  // Capture, BackReference
  bool greedy() const { return greedy_; }
  int min() const { return min_; }
  const std::optional<int>& max() const { return max_; }
  const Ast& node() const { return children_[0]; }             // Capture and the quantifiers
  const std::vector<Ast>& items() const { return children_; }  // Concat
  const Ast& left() const { return children_[0]; }             // Alternate
  const Ast& right() const { return children_[1]; }

  // The number of instructions this node compiles to, saturating at kSizeSaturation so that
  // nested counts cannot overflow.
  int64_t program_size() const { return size_; }
  static constexpr int64_t kSizeSaturation = int64_t{1} << 40;

  // Canonical text, for tests: "Concat(Class[61-61], Star(Capture(1, Empty)))". Lazy
  // quantifiers carry a "?" ("Star?(...)"), negated classes a "^" ("Class^[30-39]").
  std::string dump() const;

  // The program for this tree (compile.cc).
  Program compile() const;

 private:
  Ast() = default;
  // A node of `kind` over one child, taking `extra` instructions of its own.
  static Ast wrap(Kind kind, Ast node, int64_t extra);
  void dump_to(std::string& out) const;

  Kind kind_ = Kind::Empty;
  bool negated_ = false;
  bool greedy_ = true;
  AssertionKind assertion_ = AssertionKind::BeginText;
  int index_ = 0;
  int min_ = 0;
  std::optional<int> max_;
  unicode::SharedRanges ranges_;
  std::vector<Ast> children_;
  int64_t size_ = 0;
};

}  // namespace regexp::internal::ast
