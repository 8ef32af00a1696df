/*
 * Runs the block function on two fixed inputs and compares the output, written as hex in byte
 * order, with known strings. One case uses 20 rounds and the other 8, so the round count is tested
 * along with the mixing.
 */
#include "internal/rand/chacha.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace tavik::internal::rand {
namespace {

// Writes the lowest byte of each word first: 0xe4e7f110 becomes 10f1e7e4, the start of the first
// expected string.
std::string hex_le(const ChachaState& words) {
  std::string out;
  // Two digits and the terminating null.
  char buf[3];
  for (std::uint32_t w : words) {
    for (int i = 0; i < 4; ++i) {
      std::snprintf(buf, sizeof buf, "%02x", (w >> (8 * i)) & 0xff);
      out += buf;
    }
  }
  return out;
}

ChachaState state(const std::array<std::uint32_t, 8>& key, std::array<std::uint32_t, 4> tail) {
  // The four constants fill words 0 to 3 and the rest start at zero; the key then takes words 4 to
  // 11 and the tail 12 to 15.
  ChachaState s = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (int i = 0; i < 8; ++i) s[4 + i] = key[i];
  for (int i = 0; i < 4; ++i) s[12 + i] = tail[i];
  return s;
}

TEST(Chacha, TwentyRoundsMatchThePublishedBlock) {
  // Key 00 01 .. 1f, block counter 1, nonce 00 00 00 09 00 00 00 4a 00 00 00 00.
  const ChachaState input = state({0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c, 0x13121110,
                                   0x17161514, 0x1b1a1918, 0x1f1e1d1c},
                                  {1, 0x09000000, 0x4a000000, 0});
  EXPECT_EQ(hex_le(chacha_block(input, 20)),
            "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
            "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e");
}

TEST(Chacha, EightRoundsWithTheZeroKey) {
  const ChachaState input = state({}, {0, 0, 0, 0});
  EXPECT_EQ(hex_le(chacha_block(input, 8)),
            "3e00ef2f895f40d67f5bb8e81f09a5a12c840ec3ce9a7f3b181be188ef711a1e"
            "984ce172b9216f419f445367456d5619314a42a3da86b001387bfdb80e0cfe42");
}

}  // namespace
}  // namespace tavik::internal::rand
