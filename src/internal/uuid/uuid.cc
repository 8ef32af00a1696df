/*
 * Prints the two halves of an id as dashed hexadecimal and builds version-4 ids by overwriting two
 * digits of random input.
 */
#include "internal/uuid/uuid.h"

namespace tavik::internal::uuid {

namespace {

// Clears bits 12 to 15, the thirteenth digit of the text: 0xcdef becomes 0x0def, and `kVersion4`
// then makes it 0x4def.
constexpr std::uint64_t kVersionMask = 0xffffffffffff0fffu;
constexpr std::uint64_t kVersion4 = 0x4000u;
constexpr std::uint64_t kVariantMask = 0x0fffffffffffffffu;
constexpr std::uint64_t kVariant8 = 0x8000000000000000u;

void append_hex(std::string& out, std::uint64_t value, int from_digit, int to_digit) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Digit 0 is the topmost: i = 0 shifts by 60, i = 15 by 0.
  for (int i = from_digit; i < to_digit; ++i) out += kDigits[(value >> (60 - 4 * i)) & 0xf];
}

}  // namespace

std::string Uuid::to_string() const {
  std::string out;
  out.reserve(36);
  append_hex(out, high, 0, 8);
  out += '-';
  append_hex(out, high, 8, 12);
  out += '-';
  append_hex(out, high, 12, 16);
  out += '-';
  append_hex(out, low, 0, 4);
  out += '-';
  append_hex(out, low, 4, 16);
  return out;
}

Uuid Generator::v4() {
  // The first draw becomes the high half. If either draw throws, no id is returned.
  const std::uint64_t r1 = source_->uint64();
  const std::uint64_t r2 = source_->uint64();
  return Uuid{(r1 & kVersionMask) | kVersion4, (r2 & kVariantMask) | kVariant8};
}

}  // namespace tavik::internal::uuid
