// The two general texts of the root agent's system prompt.
//
// `prelude` is the agent's role and working rules: plain text in sections separated by lines
// "====" (capabilities, modes, rules, workflow) and a closing request to think before every
// tool call. `tarrow` is the Markdown guide to the served language, its projects and its
// tools. Both are sent as they stand, in every model request, and count against the model's
// token budget; they are constant and need no set-up.
#pragma once

#include <string_view>

namespace tavik::prompt {

std::string_view prelude();
std::string_view tarrow();

}  // namespace tavik::prompt
