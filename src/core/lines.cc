/*
 * Cuts a text at its line feeds into views, which stay valid only as long as the text's own
 * storage.
 */
#include "core/lines.h"

namespace core {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t newline = text.find('\n', start);
    if (newline == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, newline - start));
    // After a final "\n" this equals the text's size, which `find` and `substr` accept, giving the
    // empty last line.
    start = newline + 1;
  }
}

}  // namespace core
