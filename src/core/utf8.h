// UTF-8 validation and decoding.
//
// Text inside the program is UTF-8 in std::string. Text that arrives from the platform or a
// stream is checked strictly (check raises Malformed); output of child processes is decoded
// leniently, each maximal ill-formed subsequence becoming U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace core::utf8 {

// The error of strict UTF-8 decoding; no payload.
class Malformed : public Error {
 public:
  std::string qualified_name() const override {
    return "tarrowlang/core/encoding/utf8.Malformed.Malformed";
  }
};

// The length of the longest prefix of `bytes` that is well-formed UTF-8 (overlong forms,
// surrogates and values above U+10FFFF are ill-formed). Equal to bytes.size() when all is.
std::size_t valid_prefix(std::string_view bytes);

// The length of the well-formed sequence that starts at text[pos] (overlong forms, surrogates
// and values above U+10FFFF are ill-formed), or 0 when none starts there; `maximal` receives
// the length of the maximal subpart to skip on failure (at least 1). Inline: the writers that
// copy ASCII runs whole call it for every other sequence.
inline std::size_t sequence_length(std::string_view text, std::size_t pos, std::size_t& maximal) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned char b0 = byte(pos);
  maximal = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (pos + i >= text.size()) return 0;
    const unsigned char b = byte(pos + i);
    if (b < lo || b > hi) return 0;
    lo = 0x80;
    hi = 0xBF;
    maximal = i + 1;
  }
  return need;
}

inline bool is_valid(std::string_view bytes) {
  return valid_prefix(bytes) == bytes.size();
}

// Returns `bytes` as text; raises Malformed unless it is well-formed UTF-8.
// A leading byte-order mark is kept.
std::string decode_strict(std::string_view bytes);

// Returns `bytes` as text with every maximal ill-formed subsequence replaced by U+FFFD.
std::string decode_lenient(std::string_view bytes);

// Appends the UTF-8 encoding of `code_point` (at most U+10FFFF; surrogates are encoded as
// they are, so callers that must not produce them check first).
void append(std::string& out, char32_t code_point);

// Decodes one code point of well-formed UTF-8 at `pos`, advancing `pos`. On an ill-formed
// sequence returns U+FFFD and advances past its maximal subpart.
char32_t next(std::string_view text, std::size_t& pos);

}  // namespace core::utf8
