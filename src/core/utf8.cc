/*
 * Walks byte strings one sequence at a time using sequence_length, which gives either a
 * well-formed length or, through `maximal`, the number of bytes to skip. Validation stops at the
 * first ill-formed sequence, while lenient decoding and `next` substitute U+FFFD and carry on. A
 * skip is at least one byte, so the loops end. `append` goes the other way, from code point to
 * bytes.
 */
#include "core/utf8.h"

namespace core::utf8 {
std::size_t valid_prefix(std::string_view bytes) {
  std::size_t pos = 0, maximal;
  while (pos < bytes.size()) {
    // ASCII runs are the common case.
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    // `maximal` goes unused here: the prefix ends before the bad sequence, so "a\xE2\x82" gives 1.
    const std::size_t n = sequence_length(bytes, pos, maximal);
    if (n == 0) break;
    pos += n;
  }
  return pos;
}

std::string decode_strict(std::string_view bytes) {
  if (!is_valid(bytes)) throw Malformed();
  return std::string(bytes);
}

std::string decode_lenient(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0, maximal;
  while (pos < bytes.size()) {
    const std::size_t n = sequence_length(bytes, pos, maximal);
    if (n == 0) {
      // One U+FFFD per skipped subpart: "\xE2\x82" is skipped whole and gives one. These three
      // bytes may replace a single one, so `out` can outgrow its reserve.
      out += "\xEF\xBF\xBD";
      pos += maximal;
    } else {
      out.append(bytes.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+00E9: 0xE9 >> 6 is 3, giving 0xC3, and the low six bits 0x29 give 0xA9.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

char32_t next(std::string_view text, std::size_t& pos) {
  // `pos` must be below text.size(), because sequence_length reads the first byte unchecked.
  std::size_t maximal;
  const std::size_t n = sequence_length(text, pos, maximal);
  if (n == 0) {
    pos += maximal;
    return U'\uFFFD';
  }
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[pos + i]);
  };
  char32_t cp;
  switch (n) {
    case 1:
      cp = byte(0);
      break;
    case 2:
      cp = (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
      break;
    case 3:
      cp = (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
      break;
    default:
      cp = (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
           (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
  pos += n;
  return cp;
}

}  // namespace core::utf8
