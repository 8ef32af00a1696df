// The lines of a text: the pieces between its "\n" characters.
//
// A text with n line feeds has n + 1 lines: the empty text is one empty line and a text that
// ends with "\n" ends with an empty line. A "\r" before a "\n" stays at the end of its line.
#pragma once

#include <string_view>
#include <vector>

namespace core {

// The lines as views into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace core
