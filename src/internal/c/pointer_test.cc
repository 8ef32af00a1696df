/*
 * Checks element indexing, string length and the null pointer on small buffers.
 */
#include "internal/c/pointer.h"

#include <gtest/gtest.h>

namespace tavik::internal::c {
namespace {

TEST(Pointer, NullIsNull) {
  EXPECT_TRUE(Pointer::null().is_null());
  EXPECT_TRUE(Pointer().is_null());
  int x = 0;
  EXPECT_FALSE(Pointer(&x).is_null());
}

TEST(Pointer, ElementsAreIndexedByTheirWidth) {
  Pointer block = malloc(32);
  ASSERT_FALSE(block.is_null());
  // The expected values rest on little-endian order: the low byte 0x01 lands first, so 16-bit
  // element 1 covers bytes 2 and 3, 0x03 and 0x04, and reads 0x0403.
  block.set<std::uint64_t>(0, 0x0807060504030201u);
  block.set<std::uint64_t>(1, 0x100f0e0d0c0b0a09u);
  // The zero words fill bytes 16 to 31, so strlen finds its end at 16.
  block.set<std::uint64_t>(2, 0);
  block.set<std::uint64_t>(3, 0);
  EXPECT_EQ(block.get<Byte>(0), 0x01);
  EXPECT_EQ(block.get<Byte>(9), 0x0a);
  EXPECT_EQ(block.get<std::uint16_t>(1), 0x0403);
  EXPECT_EQ(block.get<std::uint16_t>(4), 0x0a09);
  EXPECT_EQ(block.get<std::uint64_t>(1), 0x100f0e0d0c0b0a09u);
  EXPECT_EQ(strlen(block), 16u);
  free(block);
}

TEST(Pointer, StrlenStopsAtTheFirstNul) {
  char text[] = "abc\0def";
  EXPECT_EQ(strlen(Pointer(text)), 3u);
  char empty[] = "";
  EXPECT_EQ(strlen(Pointer(empty)), 0u);
}

TEST(Pointer, FreeOfNullIsHarmless) {
  free(Pointer::null());
  c_free(Pointer::null());
}

}  // namespace
}  // namespace tavik::internal::c
