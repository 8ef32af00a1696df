/*
 * Narrows a view to the span from its first to its last character that is not blank, copying
 * nothing.
 */
#include "core/trim.h"

namespace core {

std::string_view trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return text.substr(text.size());
  // The second search cannot fail, as `first` exists. For "\t a b \r\n" the positions are 2 and 4,
  // giving 3 characters.
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace core
