// Letter case of ASCII text, for the words of protocols and arguments that are matched without
// regard to case: only "A" to "Z" and "a" to "z" are folded, every other byte (UTF-8 included)
// stands as it is.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace core {

inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Whether the two texts are equal but for the case of ASCII letters.
inline bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace core
