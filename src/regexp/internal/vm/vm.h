// The matching machine: runs a program (regexp/internal/ast/program.h) over a UTF-16 text as
// a thread list. All alternatives advance together, one code point at a
// time, and the text is never re-read. Leftmost-first: among the matches that start at the
// earliest position, the one the pattern's priorities prefer wins (greedy or lazy
// quantifiers, left alternative first). The search is unanchored.
//
// Without back-references a run costs at most (text length + 1) x program length thread
// steps and holds at most one thread per instruction. With back-references threads are not
// merged (different captures lead to different futures); only exact duplicates are, and a
// run stops after kMaxBackrefWork steps.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "regexp/internal/ast/program.h"

namespace regexp::internal::vm {

// Work units (instruction visits plus capture slots copied) that one run with
// back-references may spend. Such runs are not linear in the text and can grow without
// bound on nested loops; this keeps every search on hostile input to milliseconds. A run that
// reaches it returns the match recorded so far, or no match.
inline constexpr int64_t kMaxBackrefWork = int64_t{1} << 20;

// Whether the zero-width test `kind` holds at `pos` (0 to the length of `in`). Lines end only
// at U+000A; word characters are the ASCII letters, digits and "_", and a code unit that
// begins no code point is none.
bool assertion_holds(ast::AssertionKind kind, std::u16string_view in, int64_t pos);

// The captures of the winning thread: 2 x `group_count` UTF-16 offsets into `input` (-1 for a
// group that took no part), or an empty list when nothing matches. Never fails.
std::vector<int64_t> vm(const ast::Program& program, std::u16string_view input, int group_count,
                        bool has_backreference);

}  // namespace regexp::internal::vm
