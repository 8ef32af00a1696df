// The compiled form of a pattern, shared by the compiler (compile.cc) and the matching
// machine (regexp/internal/vm): a flat list of instructions addressed from 0.
//
// Every program has this shape: 0 Split(3, 1), 1 Chars(0-10FFFF), 2 Jump(0), 3 Save(0), the
// body, Save(1), Accept. Indices 0 to 2 are the lazy loop over any code point in front of the
// pattern that makes the search unanchored and prefers the earliest start.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "regexp/internal/ast/ast.h"
#include "regexp/internal/ast/literal_finder.h"
#include "regexp/internal/unicode/ranges.h"

namespace regexp::internal::ast {

// Instructions per program at most. A thread step costs up to one visit per instruction, so
// this bounds the work per input position; it also bounds memory, since counted repetition
// emits one copy of its body per count. Enforced by the parser through Ast::program_size.
inline constexpr int64_t kMaxProgramSize = 100'000;

// Instructions of the fixed frame around the body: the start loop (3), Save(0), Save(1) and
// Accept.
inline constexpr int64_t kProgramFrameSize = 6;

enum class Op : uint8_t {
  Accept,   // the thread has matched
  Save,     // store the position in capture slot `x`, continue at the next instruction
  Chars,    // consume one code point in the set `x` (an index into Program::sets)
  Jump,     // continue at `x`
  Split,    // continue at `x` and at `y`; `x` has priority
  Assert,   // continue only if `assertion` holds at the position
  BackRef,  // consume the text last captured by group `x`
};

std::string_view op_name(Op op);

// One instruction, 12 bytes: the opcode and the assertion kind share the first word with two
// bytes of padding, then two 32-bit operands. Kept small because the machine walks the
// program once per input position.
struct Instr {
  Op op;                    // what the instruction does
  AssertionKind assertion;  // Assert: the test; unused otherwise
  int32_t x;                // Save: slot; Chars: set; Jump: target; Split: first; BackRef: group
  int32_t y;                // Split: second; unused otherwise
};
static_assert(sizeof(Instr) == 12, "Instr is packed into three words");
static_assert(sizeof(Op) == 1 && sizeof(AssertionKind) == 1);

// A normalised range list with a bitmap of its ASCII members, so that the common case costs
// one test instead of a binary search.
struct CharSet {
  unicode::Ranges ranges;
  std::array<uint64_t, 2> ascii{};

  explicit CharSet(unicode::Ranges normalised);
  bool contains(int32_t c) const {
    if (c < 128) return (ascii[c >> 6] >> (c & 63)) & 1;
    return unicode::char_in_ranges(c, ranges);
  }
};

struct Program {
  std::vector<Instr> instrs;
  std::vector<CharSet> sets;
  // The code units at which a match can begin, one bit per unit (a high surrogate stands for
  // every code point it starts); empty when a match may begin anywhere (the pattern can
  // match without consuming, or starts with a back-reference). Lets the machine skip text
  // where no thread could start.
  std::vector<uint64_t> first_units;

  // The code units every match begins with (from consecutive single-code-point Chars at
  // the start of the body); empty when there is no such literal. Lets the machine look for
  // candidates with a plain substring search.
  std::u16string prefix;
  // Longer than `prefix` where the body begins with case-folded letters or other small
  // classes: the code units allowed at each position of what every match begins with (from
  // consecutive Chars of one to three code points below U+10000); empty otherwise. Where it is
  // known the machine looks for candidates with it instead of the prefix.
  std::vector<FoldedLiteralFinder::Position> folded_prefix;
  // Literals one of which every match contains (drawn from literal runs, small classes and
  // alternations); empty when none is known, or when it would be the prefix alone. A text
  // that holds none of them cannot match.
  std::vector<std::u16string> required;
  // The searches for the prefix and for the required literals.
  LiteralFinder<char16_t> prefix_finder;
  // Not built when `required` says no more than the folded prefix does.
  LiteralFinder<char16_t> required_finder;
  FoldedLiteralFinder folded_finder;
  // When no literal is known: a class and a count such that every match holds that many code
  // points of the class in a row (from a counted repetition of one class at the top level,
  // "[A-Z_]{10,}"); none otherwise. A text without such a run cannot match.
  std::optional<CharSet> run_class;
  int64_t run_length = 0;
  // Whether the body holds no branch and no back-reference (only saves, assertions and Chars),
  // so that from each start there is one path: the machine then follows that path from each
  // candidate start instead of running the thread list.
  bool straight = false;
  // Whether every match must begin at the start of the text (the body starts with "^"
  // without the multiline flag on every path).
  bool anchored_start = false;

  // For the backtracking run of a program with back-references; empty in other programs.
  // Per instruction: whether one walk over the instructions that consume nothing from one
  // position can enter it twice, so that the walk must remember having entered it.
  std::vector<uint8_t> joins;
  // Per instruction: for a Split, the index in `sets` of the code points with which every
  // path from its second branch begins; -1 for other instructions and where such a path can
  // accept or meet a back-reference before it consumes, or is too long to follow. A branch
  // that cannot begin at a position need not be tried there.
  std::vector<int32_t> second_lead;
  // Per instruction: whether it is the Split closing a greedy loop over one class,
  // "L: Chars(class), Split(L, exit)", whose exit cannot begin with a code point of the class.
  // Leaving such a loop before the end of the run of the class always fails, so the loop can
  // take the whole run at once.
  std::vector<uint8_t> class_loop;
  // The capture slots that back-references read, ascending: what, besides the instruction and
  // the position, decides whether a path can still reach Accept.
  std::vector<int32_t> referenced_slots;

  bool may_start_with(char16_t unit) const {
    return first_units.empty() || ((first_units[unit >> 6] >> (unit & 63)) & 1);
  }

  // One instruction per line: "3 Save 0", "4 Chars 61-61 41-41", "5 Split 6 8",
  // "6 Assert BeginLine".
  std::string dump() const;
};

}  // namespace regexp::internal::ast
