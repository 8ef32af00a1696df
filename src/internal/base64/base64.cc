/*
 * Maps characters to their 6-bit values, formats the error for those outside the alphabet, and
 * decodes a whole text by running a fresh Decoder over it.
 */
#include "internal/base64/base64.h"

#include <cstdio>

namespace tavik::internal::base64 {

std::string DecodeError::to_string() const {
  std::string literal = "'";
  switch (character_) {
    case U'\\':
      literal += "\\\\";
      break;
    case U'\'':
      literal += "\\'";
      break;
    case U'\n':
      literal += "\\n";
      break;
    case U'\r':
      literal += "\\r";
      break;
    case U'\t':
      literal += "\\t";
      break;
    case U'\b':
      literal += "\\b";
      break;
    default:
      if (character_ < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u{%02x}", static_cast<unsigned>(character_));
        literal += buf;
      } else {
        core::utf8::append(literal, character_);
      }
  }
  literal += "'";
  return "InvalidChar(" + literal + ")";
}

int char_to_index(char32_t c, bool url_safe) {
  if (c >= U'A' && c <= U'Z') return static_cast<int>(c - U'A');
  if (c >= U'a' && c <= U'z') return static_cast<int>(c - U'a') + 26;
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0') + 52;
  // A character of the other alphabet matches neither line and ends in the throw.
  if (c == (url_safe ? U'-' : U'+')) return 62;
  if (c == (url_safe ? U'_' : U'/')) return 63;
  throw DecodeError::InvalidChar(c);
}

std::string decode(std::string_view text, bool url_safe) {
  std::string out;
  // Seven characters reserve 3 + 2 = 5 bytes, exactly "hello"; padding only makes the estimate
  // larger.
  out.reserve(text.size() / 4 * 3 + text.size() % 4 * 3 / 4);
  Decoder decoder;
  decoder.decode_to(
      text, [&out](std::uint8_t byte) { out.push_back(static_cast<char>(byte)); }, url_safe);
  return out;
}

}  // namespace tavik::internal::base64
