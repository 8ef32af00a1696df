// Operating-system entropy and the program's random generator.
//
// bytes() reads the platform's entropy source directly; chacha8() makes a generator keyed
// with 32 fresh bytes of it. The generator is the ChaCha stream cipher reduced to 8 rounds
// (zero nonce, 64-bit block counter), handing out its key stream 64 bits at a time; it is
// the random source of UUIDs. Each generator is independent and belongs to its creator: no
// locking, no sharing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "internal/rand/chacha.h"

namespace tavik::internal::rand {

// `n` bytes of entropy, in one call of the platform (which refuses more than 256 bytes at
// once); empty for n <= 0. Raises errno_::Errno when the platform refuses.
std::string bytes(long n);

class Rand {
 public:
  static constexpr std::size_t kSeedSize = 32;

  // A generator keyed with `seed`; aborts unless it is exactly kSeedSize bytes.
  explicit Rand(std::string_view seed);

  // The next 64 random bits.
  std::uint64_t uint64();

 private:
  void refill();

  ChachaState input_{};
  ChachaState block_{};
  std::size_t next_word_ = 16;  // block_ used up
};

// A generator keyed with 32 bytes of fresh entropy. Raises errno_::Errno when the platform
// gives none.
Rand chacha8();

}  // namespace tavik::internal::rand
