// Streaming base64 decoding with the standard or the URL-safe alphabet.
//
// Padding is optional: the end of the text ends decoding in any phase, and bits that do not
// complete a byte are dropped. A '=' where the third or fourth character of a group would be
// ends decoding successfully and the rest of the text is not read. Any other character that
// is not in the alphabet (a '=' early in a group, blanks and line breaks included) raises
// DecodeError InvalidChar with that character; decode() then returns nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/utf8.h"

namespace tavik::internal::base64 {

class DecodeError : public core::Error {
 public:
  // The InvalidChar constructor: `character` is not a base64 character where one is needed.
  static DecodeError InvalidChar(char32_t character) { return DecodeError(character); }

  char32_t character() const { return character_; }

  std::string qualified_name() const override {
    return "tarrowlang/tavik/internal/base64.DecodeError.InvalidChar";
  }
  // "InvalidChar(" + the character as a literal in single quotes + ")".
  std::string to_string() const override;

 private:
  explicit DecodeError(char32_t character) : character_(character) {}
  char32_t character_;
};

// The value 0..63 of `character`; raises DecodeError::InvalidChar otherwise.
int char_to_index(char32_t character, bool url_safe);

class Decoder {
 public:
  Decoder() = default;

  // Decodes `text`, handing every byte to `sink` (called with one std::uint8_t) in order. The
  // phase and pending bits carry over to the next call.
  template <typename Sink>
  void decode_to(std::string_view text, Sink&& sink, bool url_safe) {
    std::size_t pos = 0;
    while (pos < text.size()) {
      const auto byte = static_cast<unsigned char>(text[pos]);
      char32_t c = byte;
      if (byte < 0x80) {
        ++pos;
      } else {
        c = core::utf8::next(text, pos);
      }
      if (c == U'=' && phase_ >= 2) return;
      const auto v = static_cast<std::uint8_t>(char_to_index(c, url_safe));
      switch (phase_) {
        case 0:
          pending_ = static_cast<std::uint8_t>(v << 2);
          phase_ = 1;
          break;
        case 1:
          sink(static_cast<std::uint8_t>(pending_ | (v >> 4)));
          pending_ = static_cast<std::uint8_t>((v & 15) << 4);
          phase_ = 2;
          break;
        case 2:
          sink(static_cast<std::uint8_t>(pending_ | (v >> 2)));
          pending_ = static_cast<std::uint8_t>((v & 3) << 6);
          phase_ = 3;
          break;
        default:
          sink(static_cast<std::uint8_t>(pending_ | v));
          phase_ = 0;
          break;
      }
    }
  }

 private:
  int phase_ = 0;             // position of the next character in its group of four
  std::uint8_t pending_ = 0;  // high bits of the next byte, already in place
};

// The bytes that `text` encodes. Raises DecodeError.
std::string decode(std::string_view text, bool url_safe = false);

}  // namespace tavik::internal::base64
