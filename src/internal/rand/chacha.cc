/*
 * Scrambles a copy of the sixteen input words with additions, xors and rotations, then adds the
 * original words to the result.
 */
#include "internal/rand/chacha.h"

namespace tavik::internal::rand {

namespace {

constexpr std::uint32_t rotl(std::uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

constexpr void quarter_round(ChachaState& s, int a, int b, int c, int d) {
  s[a] += s[b];
  s[d] = rotl(s[d] ^ s[a], 16);
  s[c] += s[d];
  s[b] = rotl(s[b] ^ s[c], 12);
  s[a] += s[b];
  s[d] = rotl(s[d] ^ s[a], 8);
  s[c] += s[d];
  s[b] = rotl(s[b] ^ s[c], 7);
}

}  // namespace

ChachaState chacha_block(const ChachaState& input, int rounds) {
  ChachaState s = input;
  // Each pass is two rounds, first the columns and then the diagonals: 8 rounds take four passes,
  // and an odd 7 would also run four.
  for (int i = 0; i < rounds; i += 2) {
    quarter_round(s, 0, 4, 8, 12);
    quarter_round(s, 1, 5, 9, 13);
    quarter_round(s, 2, 6, 10, 14);
    quarter_round(s, 3, 7, 11, 15);
    quarter_round(s, 0, 5, 10, 15);
    quarter_round(s, 1, 6, 11, 12);
    quarter_round(s, 2, 7, 8, 13);
    quarter_round(s, 3, 4, 9, 14);
  }
  // Without this addition the rounds could be undone step by step to recover the input.
  for (int i = 0; i < 16; ++i) s[i] += input[i];
  return s;
}

}  // namespace tavik::internal::rand
