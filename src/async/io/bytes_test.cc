#include "async/io/bytes.h"

#include <gtest/gtest.h>

namespace async::io {
namespace {

TEST(BytesTest, CopiesShareOneStorage) {
  Bytes a(std::string("hello"));
  Bytes b = a;
  EXPECT_EQ(a.data(), b.data());
  EXPECT_EQ(b.view(), "hello");
  EXPECT_EQ(Bytes().size(), 0u);
  EXPECT_EQ(Bytes(""), Bytes());
}

TEST(BytesTest, ViewKeepsItsBytesAlive) {
  BytesView v = [] {
    Bytes b(std::string("0123456789"));
    return BytesView(b, 5, 8);
  }();
  EXPECT_EQ(v.view(), "567");
  EXPECT_EQ(v.start(), 5u);
  EXPECT_EQ(v.size(), 3u);
}

TEST(BytesDeathTest, ViewOutOfRangeAborts) {
  Bytes b(std::string("abc"));
  EXPECT_DEATH(BytesView(b, 2, 4), "");
  EXPECT_DEATH(BytesView(b, 2, 1), "");
}

}  // namespace
}  // namespace async::io
