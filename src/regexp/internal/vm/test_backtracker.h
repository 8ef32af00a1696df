// A plain backtracking matcher over the same programs, used only by tests to cross-check the
// matching machine. It tries every start in order and, from each, every path in priority
// order, so the first Accept it reaches is the leftmost-first match by definition. Empty
// loops are cut as the machine cuts them: an instruction entered twice in one run of
// non-consuming steps is not followed again. The zero-width tests are the machine's own
// (`assertion_holds`), which has a table of its own. Exponential; meant for small patterns
// and texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "regexp/internal/ast/program.h"

namespace regexp::internal::vm {

std::vector<int64_t> backtrack(const ast::Program& program, std::u16string_view input,
                               int group_count);

// The same, giving up (none) after `max_steps` instruction visits, for callers that meet
// patterns they did not choose (the fuzz target).
std::optional<std::vector<int64_t>> backtrack_within(const ast::Program& program,
                                                     std::u16string_view input, int group_count,
                                                     int64_t max_steps);

}  // namespace regexp::internal::vm
