// Trimming of the blanks around texts that come from programs and files.
//
// The blanks are space, line feed, carriage return and tab, and nothing else: other white
// space (a form feed, a no-break space) is part of the text.
#pragma once

#include <string_view>

namespace core {

inline constexpr std::string_view kBlanks = " \n\r\t";

// `text` without blanks at either end; a view into it.
std::string_view trim(std::string_view text);

// Whether `text` is empty or made of blanks only.
inline bool is_blank(std::string_view text) {
  return text.find_first_not_of(kBlanks) == std::string_view::npos;
}

}  // namespace core
