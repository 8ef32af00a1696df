// The literals of a pattern that every match must contain, for the prefilter: a text holding
// none of them cannot match, so the machine is not run on it.
//
// Drawn from the whole tree: runs of single code points and of small classes ("[ab]cde" gives
// "acde" and "bcde", ignore-case letters their variants), alternations (one set member per
// branch, "unique_ptr|shared_ptr|weak_ptr", or the text every branch holds when that says
// more, "foo_handler|bar_handler" gives "_handler"), groups, counted repetitions spelled out
// when short, and the body of "+". Sets are bounded (literals.cc names the limits); a part
// that can match without a literal ("a*", a back-reference, a large class) adds none, and an
// alternation with such a branch gives none. Compile.StartFilters in compile_test.cc covers it.
#pragma once

#include <string>
#include <vector>

#include "regexp/internal/ast/ast.h"

namespace regexp::internal::ast {

// The best set found, or none; never the literal prefix alone, which the start search already
// looks for (pass "" when there is none).
std::vector<std::u16string> required_literals(const Ast& ast, const std::u16string& prefix);

// Appends `c` (not a surrogate) as one or two UTF-16 code units.
void append_code_point(std::u16string& out, int32_t c);

}  // namespace regexp::internal::ast
