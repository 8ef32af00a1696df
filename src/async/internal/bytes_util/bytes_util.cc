/*
 * Escapes in a single pass, choosing the output for each byte from that byte alone.
 */
#include "async/internal/bytes_util/bytes_util.h"

namespace async::internal::bytes_util {

std::string ascii_to_string(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (b == 9) {
      out += "\\t";
    } else if (b == 13) {
      out += "\\r";
    } else if (b == 10 || (b >= 32 && b <= 126)) {
      out += ch;
    } else {
      out += "\\x";
      // The high digit is written only from 16 up: 7 gives "\x7", 16 gives "\x10".
      if (b >= 16) out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

}  // namespace async::internal::bytes_util
