/*
 * Cuts a value to a bounded prefix, escapes that prefix and notes how many bytes were dropped.
 */
#include "internal/front_door/shown.h"

#include "internal/exposure/exposure.h"

namespace tavik::internal::front_door {

std::size_t shown_size(std::string_view text) {
  if (text.size() <= kShownBytes) return text.size();
  // Steps back while the first byte left out is a UTF-8 continuation byte (10xxxxxx), so a
  // two-byte character at bytes 1023 and 1024 moves the cut to 1023.
  std::size_t n = kShownBytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) --n;
  return n;
}

std::string left_out(std::size_t bytes) {
  if (bytes == 0) return "";
  return " ... (" + std::to_string(bytes) + (bytes == 1 ? " more byte)" : " more bytes)");
}

std::string shown(std::string_view text) {
  const std::size_t n = shown_size(text);
  return exposure::printable(text.substr(0, n)) + left_out(text.size() - n);
}

}  // namespace tavik::internal::front_door
