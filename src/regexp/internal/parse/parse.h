// The pattern parser: turns a pattern and three flags into a syntax tree with the number of
// capture groups, a back-reference marker and the group names, or fails with a RegexpError
// that names the kind of fault and the rest of the pattern from where parsing stopped.
//
// The pattern is read once, left to right, one code point at a time, without backtracking.
// Every input is safe: counts, nesting and the size of the resulting program are bounded
// (the limits below), so no pattern can exhaust the stack or make an oversized program.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "regexp/internal/ast/ast.h"
#include "regexp/internal/parse/regexp_error.h"

namespace regexp::internal::parse {

// The largest count of a counted repetition ({n}, {n,}, {n,m}). Each count is one copy of the
// body in the program; a larger count fails with InvalidRepeatSize, fragment from its "{".
inline constexpr int kMaxRepeat = 1000;

// The deepest nesting of groups. The parser and the compiler recurse once per level, so this
// bounds their stack. The "(" that opens one level too many fails with UnexpectedParenthesis,
// fragment from that "(".
inline constexpr int kMaxNestingDepth = 1000;

// The most capture groups in one pattern. Every thread of the matching machine carries two
// slots per group, so this bounds its memory (with the program size, whose Chars
// instructions bound the live threads). The "(" of one group too many fails with
// UnexpectedParenthesis, fragment from that "(".
inline constexpr int kMaxCaptureGroups = 100;

// The most code points, counted as range-list entries, that the bracket classes of one
// pattern may hold (a class naming \p{L} holds about 1300). Bounds memory and the
// case-folding work; beyond it, InvalidCharClass with the fragment from the class's "[".
inline constexpr int64_t kMaxClassRangeEntries = int64_t{1} << 20;

// A pattern whose program would exceed ast::kMaxProgramSize instructions fails with
// InvalidRepeatSize, fragment from the quantifier, term or alternative that crossed the limit.

// Flags in force; a scoped-flag group replaces them for its body.
struct ParseFlags {
  bool multiline = false;    // m: ^ and $ also at line feeds
  bool dot_all = false;      // s: . matches U+000A too
  bool ignore_case = false;  // i: literals and classes are case-folded
};

struct ParseResult {
  int group_count;  // capture groups + 1 (group 0 is the whole match)
  bool has_backreference;
  ast::Ast ast;
  std::map<std::string, int> group_names;  // name of each named group to its index
};

// Parses the UTF-16 `pattern`. Raises RegexpError.
ParseResult parse(std::u16string_view pattern, ParseFlags flags);

}  // namespace regexp::internal::parse
