/*
 * Counts the pieces of a text, then either copies it unchanged under its header or cuts it at a
 * line feed and adds the note.
 */
#include "tools/execute_command/render_output.h"

#include <algorithm>

namespace tavik::tools::execute_command {

std::string render_output(std::string_view label, std::string_view text, std::int64_t max_lines) {
  const std::int64_t pieces = std::count(text.begin(), text.end(), '\n') + 1;
  std::string out = "=== ";
  out += label;
  if (pieces <= max_lines) {
    out += " (" + std::to_string(pieces) + " lines) ===\n";
    out += text;
    return out;
  }
  out += " (first " + std::to_string(max_lines) + " of " + std::to_string(pieces) + " lines) ===\n";
  // The shown pieces end just before the line feed that ends piece number max_lines.
  std::size_t end = 0;
  // More pieces than max_lines means enough line feeds, so find succeeds each time: with
  // "a\nb\nc\n" and 2, end goes to 1, then 3.
  for (std::int64_t i = 0; i < max_lines; ++i) {
    end = text.find('\n', i == 0 ? 0 : end + 1);
  }
  if (max_lines > 0) out += text.substr(0, end);
  out += "\n... (truncated, try using redirection to pipe output to a file) ...";
  return out;
}

}  // namespace tavik::tools::execute_command
