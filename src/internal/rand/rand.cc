#include "internal/rand/rand.h"

#include <cstdio>
#include <cstdlib>

namespace tavik::internal::rand {

namespace {

// "expand 32-byte k", the constant words of every ChaCha block with a 256-bit key.
constexpr std::uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
constexpr int kRounds = 8;

std::uint32_t load_le32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
         std::uint32_t{b[3]} << 24;
}

}  // namespace

Rand::Rand(std::string_view seed) {
  if (seed.size() != kSeedSize) {
    std::puts("seed must be 32 bytes long");
    std::fflush(stdout);
    std::abort();
  }
  for (int i = 0; i < 4; ++i) input_[i] = kSigma[i];
  for (int i = 0; i < 8; ++i) input_[4 + i] = load_le32(seed.data() + 4 * i);
  // Words 12 and 13 are the block counter, 14 and 15 the nonce: all start at zero.
}

void Rand::refill() {
  block_ = chacha_block(input_, kRounds);
  if (++input_[12] == 0) ++input_[13];
  next_word_ = 0;
}

std::uint64_t Rand::uint64() {
  if (next_word_ == 16) refill();
  const std::uint64_t low = block_[next_word_];
  const std::uint64_t high = block_[next_word_ + 1];
  next_word_ += 2;
  return low | high << 32;
}

Rand chacha8() {
  return Rand(bytes(Rand::kSeedSize));
}

}  // namespace tavik::internal::rand
