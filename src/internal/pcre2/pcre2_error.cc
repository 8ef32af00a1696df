#include "internal/pcre2/pcre2_error.h"

#include <algorithm>

#include "core/utf16.h"
#include "internal/pcre2/shims.h"

namespace tavik::internal::pcre2 {

namespace {

// Room for the library's longest message; it truncates (and says so) beyond this.
constexpr std::size_t kMessageBufferUnits = 256;

// How much of the pattern the compile error shows on each side of the offset.
constexpr std::uint64_t kExcerptRadius = 10;

// The library's message for `code`, or "Unknown error".
std::string error_message(int code) {
  char16_t buffer[kMessageBufferUnits];
  const int n = tarrow_pcre2_get_error_message(code, buffer, kMessageBufferUnits);
  if (n < 0) return "Unknown error";
  return core::utf16::to_utf8(std::u16string_view(buffer, static_cast<std::size_t>(n)));
}

}  // namespace

std::string Pcre2Error::Code::to_string() const {
  return error_message(code_);
}

std::string Pcre2Error::Compile::to_string() const {
  const std::uint64_t size = pattern_.size();
  const std::uint64_t offset = std::min(offset_, size);
  const std::uint64_t from = offset > kExcerptRadius ? offset - kExcerptRadius : 0;
  const std::uint64_t to = std::min(size, offset + kExcerptRadius);
  const std::u16string_view excerpt = std::u16string_view(pattern_).substr(from, to - from);
  // The caret stands under the offset's character: one blank per character before it, a
  // surrogate pair counting as one.
  std::size_t blanks = 0;
  for (std::size_t i = 0; i < offset - from; ++i) {
    const bool low = excerpt[i] >= 0xDC00 && excerpt[i] <= 0xDFFF;
    const bool after_high = i > 0 && excerpt[i - 1] >= 0xD800 && excerpt[i - 1] <= 0xDBFF;
    if (!(low && after_high)) ++blanks;
  }
  std::string out = "Compilation error @ " + std::to_string(offset_) + ": " + error_message(code_);
  out += '\n';
  out += core::utf16::to_utf8(excerpt);
  out += '\n';
  out.append(blanks, ' ');
  out += '^';
  return out;
}

}  // namespace tavik::internal::pcre2
