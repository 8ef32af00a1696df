/*
 * Checks the lengths and the failure of the entropy reader, then compares the generator with
 * blocks computed directly by chacha_block. Fixed seeds make the generator's output repeatable, so
 * it can be checked value by value. Where real entropy is the source, the tests can only ask that
 * values differ.
 */
#include "internal/rand/rand.h"

#include <unistd.h>

#include <cerrno>
#include <set>

#include <gtest/gtest.h>

#include "internal/errno/errno.h"

namespace tavik::internal::rand {
namespace {

TEST(Bytes, LengthFollowsTheArgument) {
  struct Case {
    int line;
    long n;
    std::size_t size;
  };
  const Case cases[] = {
      {__LINE__, 0, 0}, {__LINE__, -5, 0}, {__LINE__, 16, 16}, {__LINE__, 256, 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(bytes(c.n).size(), c.size);
  }
}

TEST(Bytes, MoreThanThePlatformGivesAtOnceIsRefused) {
  try {
    bytes(257);
    FAIL() << "no error";
  } catch (const errno_::Errno& e) {
    // getentropy refuses more than 256 bytes with EIO, and bytes() passes that number on.
    EXPECT_EQ(e.number(), EIO);
  }
}

TEST(Bytes, AreNotRepeated) {
  EXPECT_NE(bytes(32), bytes(32));
}

TEST(Rand, HandsOutTheKeyStream64BitsAtATime) {
  Rand zero(std::string(32, '\0'));
  const ChachaState first = chacha_block(
      {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  // Differs from the first input in word 12, the counter, which refill() raises by one after each
  // block.
  ChachaState second_input = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, 0, 0, 0, 0,
                              0,          0,          0,          0,          1, 0, 0, 0};
  const ChachaState second = chacha_block(second_input, 8);
  // The block's first two words are 0x2fef003e and 0xd6405f89; the earlier one is the low half.
  EXPECT_EQ(zero.uint64(), 0xd6405f892fef003eu);
  for (int i = 1; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(zero.uint64(), std::uint64_t{first[2 * i]} | std::uint64_t{first[2 * i + 1]} << 32);
  }
  // The ninth value opens the next block.
  EXPECT_EQ(zero.uint64(), std::uint64_t{second[0]} | std::uint64_t{second[1]} << 32);
}

TEST(Rand, SeedIsTheKey) {
  std::string seed(32, '\0');
  seed[0] = 1;
  Rand a(seed);
  Rand b(std::string(32, '\0'));
  EXPECT_NE(a.uint64(), b.uint64());
  Rand c(seed);
  Rand d(seed);
  // A block gives eight values, so twenty reach into the third block and cover two counter steps.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(c.uint64(), d.uint64());
}

TEST(RandDeathTest, SeedOfTheWrongLengthAborts) {
  // The line goes to standard output; the death test reads standard error.
  EXPECT_DEATH(
      {
        ::dup2(2, 1);
        Rand(std::string(31, 'x'));
      },
      "^seed must be 32 bytes long\n$");
}

TEST(Rand, Chacha8GeneratorsAreIndependent) {
  Rand a = chacha8();
  Rand b = chacha8();
  EXPECT_NE(a.uint64(), b.uint64());
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 100; ++i) seen.insert(a.uint64());
  // The set drops duplicates, so a size of 100 means that no value came twice.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace tavik::internal::rand
