#include "async/io/reader_buffer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "async/io/test_streams.h"

namespace async::io {
namespace {

using test::run;
using test::ScriptReader;

// Fills a buffer of the given capacity with `len` unread bytes ('a', 'b', ...) at `start`.
void fill(ReaderBuffer& rb, std::size_t capacity, std::size_t start, std::size_t len) {
  rb.buf.assign(capacity, '\0');
  for (std::size_t i = 0; i < len; ++i) rb.buf[start + i] = static_cast<char>('a' + i % 26);
  rb.start = start;
  rb.len = len;
}

TEST(ReaderBufferTest, EnlargeTo) {
  struct Case {
    int line;
    std::size_t capacity, start, len, n;
    std::size_t want_capacity, want_start;
  };
  const Case cases[] = {
      {__LINE__, 0, 0, 0, 1, 1024, 0},
      {__LINE__, 0, 0, 0, 1024, 1024, 0},
      {__LINE__, 0, 0, 0, 1025, 2048, 0},
      {__LINE__, 1024, 0, 10, 1500, 2048, 0},
      // Room behind the unread bytes: nothing moves.
      {__LINE__, 1024, 1000, 20, 24, 1024, 1000},
      // Room in front: the unread bytes move, nothing is allocated.
      {__LINE__, 1024, 1000, 20, 100, 1024, 0},
      // A full buffer that must grow at least doubles.
      {__LINE__, 4096, 0, 4096, 4097, 8192, 0},
      {__LINE__, 4096, 0, 4096, 20000, 20480, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ReaderBuffer rb;
    fill(rb, c.capacity, c.start, c.len);
    std::string before(rb.unread());
    rb.enlarge_to(c.n);
    EXPECT_EQ(rb.capacity(), c.want_capacity);
    EXPECT_EQ(rb.start, c.want_start);
    EXPECT_EQ(rb.len, c.len);
    EXPECT_EQ(rb.unread(), before);
  }
}

TEST(ReaderBufferTest, DropGoesBackToTheFrontWhenEmpty) {
  ReaderBuffer rb;
  fill(rb, 1024, 10, 5);
  rb.drop(2);
  EXPECT_EQ(rb.start, 12u);
  EXPECT_EQ(rb.len, 3u);
  rb.drop(3);
  EXPECT_EQ(rb.start, 0u);
  EXPECT_EQ(rb.len, 0u);
}

TEST(ReaderBufferDeathTest, DropMoreThanBufferedAborts) {
  ReaderBuffer rb;
  fill(rb, 1024, 0, 3);
  EXPECT_DEATH(rb.drop(4), "");
}

TEST(ReaderBufferTest, TryEnsureAsksForAllTheFreeSpace) {
  ScriptReader r({"abc", "defgh"});
  bool ok = false;
  run([&]() -> Async<void> { ok = co_await r._get_internal_buffer().try_ensure(r, 5); });
  EXPECT_TRUE(ok);
  ReaderBuffer& rb = r._get_internal_buffer();
  EXPECT_EQ(rb.unread(), "abcdefgh");
  ASSERT_EQ(r.calls.size(), 2u);
  EXPECT_EQ(r.calls[0].max, 1024u);
  EXPECT_EQ(r.calls[1].max, 1021u);
}

TEST(ReaderBufferTest, TryEnsureAtTheEndKeepsWhatItRead) {
  ScriptReader r({"ab"});
  bool ok = true;
  run([&]() -> Async<void> { ok = co_await r._get_internal_buffer().try_ensure(r, 5); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(r._get_internal_buffer().unread(), "ab");
}

TEST(ReaderBufferTest, FindOpt) {
  struct Case {
    int line;
    std::vector<std::string> chunks;
    std::string pattern;
    std::optional<std::size_t> want;
  };
  const Case cases[] = {
      {__LINE__, {"abc\r\nx"}, "\r\n", 3},
      {__LINE__, {"abc\r", "\nx"}, "\r\n", 3},
      {__LINE__, {"a", "b", "c", "-", "-", "-"}, "---", 3},
      {__LINE__, {"--", "x--", "-"}, "---", 3},
      {__LINE__, {"abc"}, "\n", std::nullopt},
      {__LINE__, {}, "\n", std::nullopt},
      {__LINE__, {"abc"}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ScriptReader r(c.chunks);
    std::optional<std::size_t> got;
    run([&]() -> Async<void> { got = co_await r._get_internal_buffer().find_opt(r, c.pattern); });
    EXPECT_EQ(got, c.want);
  }
}

// A 1 MB line that arrives in 100-byte pieces: the buffer reallocates only a logarithmic number
// of times, so the bytes are copied a bounded number of times each.
TEST(ReaderBufferTest, LongLineGrowsGeometrically) {
  constexpr std::size_t kLine = 1 << 20;
  std::vector<std::string> chunks;
  for (std::size_t i = 0; i < kLine / 100; ++i) chunks.push_back(std::string(100, 'x'));
  chunks.push_back(std::string(kLine % 100, 'x') + "\n");
  ScriptReader r(chunks);
  std::optional<std::size_t> got;
  run([&]() -> Async<void> { got = co_await r._get_internal_buffer().find_opt(r, "\n"); });
  EXPECT_EQ(got, kLine);
  std::set<std::size_t> capacities;
  for (const auto& call : r.calls) capacities.insert(call.capacity);
  // 1024, 2048, ... up to the first capacity above 1 MB.
  EXPECT_LE(capacities.size(), 12u);
  EXPECT_LE(r._get_internal_buffer().capacity(), 2 * kLine + 2 * ReaderBuffer::kGranule);
}

}  // namespace
}  // namespace async::io
