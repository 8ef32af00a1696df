// The matching machine: runs a program (regexp/internal/ast/program.h) over a UTF-16 text as
// a thread list. All alternatives advance together, one code point at a
// time, and the text is never re-read. Leftmost-first: among the matches that start at the
// earliest position, the one the pattern's priorities prefer wins (greedy or lazy
// quantifiers, left alternative first). The search is unanchored.
//
// Without back-references a run costs at most (text length + 1) x program length thread
// steps and holds at most one thread per instruction. With back-references threads are not
// merged (different captures lead to different futures): a search first backtracks, trying
// the paths in the same priority order with one set of captures, which finds the same match
// at far less cost on ordinary patterns; when that takes more than kMaxBacktrackWork steps it
// is done again by the thread list, where only exact duplicates are merged, and that run stops
// after kMaxBackrefWork. So a search with back-references stops after a fixed amount of work.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "regexp/internal/ast/program.h"

namespace regexp::internal::vm {

// Work units (instruction visits plus capture slots copied) that one run with
// back-references may spend. Such runs are not linear in the text and can grow without
// bound on nested loops; this keeps every search on hostile input to milliseconds. A run that
// reaches it returns the match recorded so far, or no match.
inline constexpr int64_t kMaxBackrefWork = int64_t{1} << 20;

// Steps (instruction visits plus code units compared by back-references) that the backtracking
// search of a program with back-references may take before the thread list takes over.
// Ordinary patterns stay far below it; those with many states (nested loops whose captures a
// back-reference reads) may not.
inline constexpr int64_t kMaxBacktrackWork = int64_t{1} << 20;

// Steps after which the backtracking search remembers the states (instruction, position and the
// captures that back-references read) from which it found no match, and does not try them
// again: paths that meet again, as the two sides of "(?:a|a)*" do at every letter, would
// otherwise each be followed, 2^n of them over n letters. The bookkeeping would slow the many
// short searches, so they go without.
inline constexpr int64_t kRememberFailuresAfter = 4096;

// Whether the zero-width test `kind` holds at `pos` (0 to the length of `in`). Lines end only
// at U+000A; word characters are the ASCII letters, digits and "_", and a code unit that
// begins no code point is none.
bool assertion_holds(ast::AssertionKind kind, std::u16string_view in, int64_t pos);

// The captures of the winning thread: 2 x `group_count` UTF-16 offsets into `input` (-1 for a
// group that took no part), or an empty list when nothing matches. Never fails.
std::vector<int64_t> vm(const ast::Program& program, std::u16string_view input, int group_count,
                        bool has_backreference);

// The backtracking search alone, as `vm` runs it first on a program with back-references: the
// same captures, or none when it takes more than `budget` steps (or the program holds no
// back-reference). It remembers failed states after `remember_after` steps.
std::optional<std::vector<int64_t>> backtracking_search(
    const ast::Program& program, std::u16string_view input, int group_count, int64_t budget,
    int64_t remember_after = kRememberFailuresAfter);

// `vm` with the backtracking search's budget given: 0 sends a program with
// back-references straight to the thread list. The answer does not depend on it while the
// thread list stays within its own budget; tests check the two runs against each other.
std::vector<int64_t> vm(const ast::Program& program, std::u16string_view input, int group_count,
                        bool has_backreference, int64_t backtrack_budget);

}  // namespace regexp::internal::vm
