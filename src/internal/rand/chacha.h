// The ChaCha block function: sixteen 32-bit words in, sixteen words of key stream out.
//
// The round count is a parameter so that the full-strength form can be checked against the
// published test vectors; the generator uses 8 rounds.
#pragma once

#include <array>
#include <cstdint>

namespace tavik::internal::rand {

using ChachaState = std::array<std::uint32_t, 16>;

// The key-stream block of `input` (constants, key, counter and nonce words) after `rounds`
// rounds (an even number), with the input added back in.
ChachaState chacha_block(const ChachaState& input, int rounds);

}  // namespace tavik::internal::rand
