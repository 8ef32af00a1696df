// The block in which a command's result shows one of its output streams, cut to a number of
// lines.
//
// The text counts as the pieces between its line feeds (a text ending in "\n" has an empty last
// piece; the empty text is one piece). Within the limit the block is a header with the count
// and the text unchanged:
//
//   === STDOUT (2 lines) ===
//   hello
//   <empty last piece>
//
// Beyond it, the header says how many pieces are shown, the first `max_lines` follow, and a
// note ends the block:
//
//   === STDOUT (first 2 of 4 lines) ===
//   a
//   b
//   ... (truncated, try using redirection to pipe output to a file) ...
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavik::tools::execute_command {

std::string render_output(std::string_view label, std::string_view text, std::int64_t max_lines);

}  // namespace tavik::tools::execute_command
