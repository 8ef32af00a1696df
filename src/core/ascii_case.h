// Letter case of ASCII text, for the protocol tokens and names whose case does not count
// (header names, "chunked", "close", host names). Only A-Z and a-z are letters here: every
// other byte, those of UTF-8 sequences included, stays as it is and matches only itself.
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

inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace core
