/*
 * Exercises the `Reader` operations against `ScriptReader`, whose chunks fix where each read from
 * the source may break off. A test scripts the chunks, sometimes preloads the buffer, and runs a
 * coroutine to its end through `run`; then it checks the result, the bytes left in the buffer and
 * often the recorded raw reads. The recorded calls show what the results alone cannot: whether I/O
 * happened, how much was asked for and where the bytes went. Results are captured by reference and
 * checked after `run` returns.
 */
#include "async/io/reader.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "async/io/test_streams.h"
#include "async/os_error/os_error.h"
#include "core/error.h"
#include "core/utf8.h"

namespace async::io {
namespace {

using test::run;
using test::ScriptReader;

// Puts `bytes` into the reader's buffer as if an earlier look-ahead had read them.
void preload(ScriptReader& r, const std::string& bytes) {
  // Meant for a reader that has buffered nothing yet: the bytes are written at the front of `buf`
  // and replace whatever was unread.
  ReaderBuffer& rb = r._get_internal_buffer();
  rb.enlarge_to(bytes.size());
  std::copy(bytes.begin(), bytes.end(), rb.buf.begin());
  rb.start = 0;
  rb.len = bytes.size();
}

TEST(ReaderTest, ReadServesBufferedBytesWithoutIo) {
  ScriptReader r({"more"});
  preload(r, "0123456789");
  char dest[100];
  std::size_t n = 0;
  run([&]() -> Async<void> { n = co_await r.read(dest); });
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(std::string(dest, n), "0123456789");
  // The destination has room for 90 more bytes, yet the source is not asked: a short result is
  // preferred to a wait.
  EXPECT_TRUE(r.calls.empty());
  EXPECT_EQ(r._get_internal_buffer().len, 0u);
  // Taking the last byte also resets `start`, so the whole capacity is free again.
  EXPECT_EQ(r._get_internal_buffer().start, 0u);
}

TEST(ReaderTest, ReadWithEmptyBufferReadsOnceStraightIntoTheCaller) {
  ScriptReader r({"abcdef"});
  char dest[100];
  std::size_t n = 0;
  // An offset of 3 and a size of 40 differ from the array's own, so the checks below prove that
  // exactly this span reached the source.
  run([&]() -> Async<void> { n = co_await r.read(std::span<char>(dest + 3, 40)); });
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(std::string(dest + 3, n), "abcdef");
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].into, dest + 3);
  EXPECT_EQ(r.calls[0].max, 40u);
  // A capacity of 0 shows that the internal buffer was never even allocated.
  EXPECT_EQ(r._get_internal_buffer().capacity(), 0u);
}

// Every line, in order, whatever the pieces the source delivers: separators and lines
// straddle reads and the 1024-byte boundaries of the buffer.
TEST(ReaderTest, ReadUntilAcrossPiecesAndBufferBoundaries) {
  struct Case {
    int line;
    std::size_t piece;
    std::string separator;
  };
  const Case cases[] = {
      {__LINE__, 1, "\n"},      {__LINE__, 7, "\n"},         {__LINE__, 1023, "\r\n"},
      {__LINE__, 1024, "\r\n"}, {__LINE__, 5000, "--sep--"}, {__LINE__, 3, "--sep--"},
  };
  std::vector<std::string> lines;
  // Lengths run from 0 (i = 0) to 1480 (i = 40), so there is an empty line and some longer than
  // one 1024-byte granule. The letters never occur next to each other in a way that forms a
  // separator.
  for (std::size_t i = 0; i < 60; ++i) lines.push_back(std::string(i * 37 % 1500, 'a' + i % 26));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string stream;
    for (const auto& l : lines) stream += l + c.separator;
    stream += "tail";
    std::vector<std::string> chunks;
    // Cuts without regard to separators: with pieces of 3 bytes, `--sep--` always spans several
    // reads.
    for (std::size_t i = 0; i < stream.size(); i += c.piece)
      chunks.push_back(stream.substr(i, c.piece));
    ScriptReader r(chunks);
    std::vector<std::string> got;
    run([&]() -> Async<void> {
      while (auto l = co_await r.read_until(c.separator)) got.push_back(*l);
    });
    std::vector<std::string> want = lines;
    // The rest without a separator comes back as a last text; only the call after it gives none
    // and ends the loop.
    want.push_back("tail");
    EXPECT_EQ(got, want);
  }
}

TEST(ReaderTest, ReadUntilAtTheEndOfTheStream) {
  struct Case {
    int line;
    std::vector<std::string> chunks;
    std::vector<std::optional<std::string>> want;
  };
  const Case cases[] = {
      {__LINE__, {"a\nb"}, {"a", "b", std::nullopt}},
      {__LINE__, {"a\n"}, {"a", std::nullopt, std::nullopt}},
      {__LINE__, {"\n\n"}, {"", "", std::nullopt}},
      {__LINE__, {}, {std::nullopt, std::nullopt}},
      {__LINE__, {"a", "b", "c"}, {"abc", std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ScriptReader r(c.chunks);
    std::vector<std::optional<std::string>> got;
    run([&]() -> Async<void> {
      // Calls a fixed number of times instead of stopping at the first none, so rows can check
      // that the end is reported again on a repeated call. It also keeps an empty line, which is a
      // text, distinct from none.
      for (std::size_t i = 0; i < c.want.size(); ++i) got.push_back(co_await r.read_until("\n"));
    });
    EXPECT_EQ(got, c.want);
  }
}

TEST(ReaderTest, ReadUntilWithALineCap) {
  struct Case {
    int line;
    std::vector<std::string> chunks;
    std::string separator;
    // The texts read with a cap of 10 bytes, then "!" and the error when one is raised.
    std::vector<std::string> want;
  };
  // The cap counts the text without its separator. In the fourth row 11 bytes are buffered after
  // two reads, and offset 10 could still start a match, so a third read follows; it puts the
  // separator at 11, which is over the cap.
  const Case cases[] = {
      {__LINE__, {"0123456789\n", "x"}, "\n", {"0123456789", "x"}},
      {__LINE__, {"01234567890\n"}, "\n", {"!line longer than 10 bytes"}},
      {__LINE__, {"0123", "456789", "\r", "\n"}, "\r\n", {"0123456789"}},
      {__LINE__, {"0123", "4567890", "\r\n"}, "\r\n", {"!line longer than 10 bytes"}},
      // The unterminated rest at the end of the stream is bounded the same way.
      {__LINE__, {"0123456789"}, "\n", {"0123456789"}},
      {__LINE__, {"01234567890"}, "\n", {"!line longer than 10 bytes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ScriptReader r(c.chunks);
    std::vector<std::string> got;
    run([&]() -> Async<void> {
      try {
        while (auto l = co_await r.read_until(c.separator, 10)) got.push_back(*l);
      } catch (const core::Failure& e) {
        got.push_back("!" + e.message());
      }
    });
    EXPECT_EQ(got, c.want);
  }
}

TEST(ReaderTest, ReadUntilStopsReadingAtTheCap) {
  // A source that never sends a separator is not read far past the cap.
  ScriptReader r(std::vector<std::string>(1000, std::string(1000, 'a')));
  std::string error;
  run([&]() -> Async<void> {
    try {
      co_await r.read_until("\n", 4096);
    } catch (const core::Failure& e) {
      error = e.message();
    }
  });
  EXPECT_EQ(error, "line longer than 4096 bytes");
  // The search gives up once 5000 bytes are buffered: at 4096 a separator could still start right
  // at the cap, so one more read is made, and it brings the remaining 904 bytes of the fifth
  // chunk.
  EXPECT_LE(r._get_internal_buffer().len, 2 * 4096u);
}

TEST(ReaderTest, ReadUntilEmptySeparatorReadsNothing) {
  ScriptReader r({"abc"});
  std::optional<std::string> got;
  run([&]() -> Async<void> { got = co_await r.read_until(""); });
  // The optional holds an empty text here; none would mean the end of the stream and would fail
  // the comparison.
  EXPECT_EQ(got, "");
  EXPECT_TRUE(r.calls.empty());
}

TEST(ReaderTest, ReadUntilKeepsTheByteOrderMark) {
  ScriptReader r({"\xef\xbb\xbfx\n"});
  std::optional<std::string> got;
  run([&]() -> Async<void> { got = co_await r.read_until("\n"); });
  EXPECT_EQ(got, "\xef\xbb\xbfx");
}

TEST(ReaderTest, ReadUntilMalformedLeavesTheBytesBuffered) {
  struct Case {
    int line;
    std::string stream;
    std::string left;
  };
  const Case cases[] = {
      {__LINE__, "ok\xff\nrest", "ok\xff\nrest"},
      // A truncated sequence before the separator.
      {__LINE__, "\xe2\x82\n", "\xe2\x82\n"},
      // An encoded surrogate.
      {__LINE__, "\xed\xa0\x80\n", "\xed\xa0\x80\n"},
      // The last piece, without a separator.
      {__LINE__, "\xc3", "\xc3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ScriptReader r({c.stream});
    int malformed = 0;
    run([&]() -> Async<void> {
      // The second call must meet the same bytes and fail again; had the first one consumed them,
      // it would return other text or none.
      for (int i = 0; i < 2; ++i) {
        try {
          co_await r.read_until("\n");
        } catch (const core::utf8::Malformed&) {
          ++malformed;
        }
      }
    });
    EXPECT_EQ(malformed, 2);
    EXPECT_EQ(r._get_internal_buffer().unread(), c.left);
  }
}

TEST(ReaderTest, ReadUntilFailureKeepsWhatWasRead) {
  ScriptReader r({"par", "tial"});
  // Raised only after both chunks are served, so the failure strikes while a partial line is
  // already buffered.
  r.fail_with = std::make_exception_ptr(OSError(EIO, "@test.read()"));
  std::string error;
  run([&]() -> Async<void> {
    try {
      co_await r.read_until("\n");
    } catch (const OSError& e) {
      error = e.to_string();
    }
  });
  EXPECT_EQ(error, "OSError(\"@test.read(): Input/output error\")");
  // `try_ensure` adds to `len` after each completed read, so a later read that throws takes
  // nothing away.
  EXPECT_EQ(r._get_internal_buffer().unread(), "partial");
}

TEST(ReaderTest, ReadExactly) {
  struct Case {
    int line;
    std::string buffered;
    std::vector<std::string> chunks;
    std::size_t n;
    std::string want;  // empty with `closed` set: ReaderClosed
    bool closed;
    std::size_t direct_reads;
  };
  // The third row takes `xy` from the buffer and then asks the source for just the 2 missing
  // bytes, leaving `c` unread there. The last row needs two raw reads: one gives 3 of the 5 bytes,
  // the next reports the end.
  const Case cases[] = {
      {__LINE__, "", {"abc"}, 0, "", false, 0},
      {__LINE__, "", {"ab", "c"}, 3, "abc", false, 2},
      {__LINE__, "xy", {"abc"}, 4, "xyab", false, 1},
      {__LINE__, "xyz", {}, 2, "xy", false, 0},
      {__LINE__, "", {"abc"}, 5, "", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ScriptReader r(c.chunks);
    if (!c.buffered.empty()) preload(r, c.buffered);
    std::optional<Bytes> got;
    bool closed = false;
    run([&]() -> Async<void> {
      try {
        got = co_await r.read_exactly(c.n);
      } catch (const ReaderClosed& e) {
        closed = e.to_string() == "ReaderClosed";
      }
    });
    EXPECT_EQ(closed, c.closed);
    if (!c.closed) EXPECT_EQ(got, Bytes(c.want));
    EXPECT_EQ(r.calls.size(), c.direct_reads);
  }
}

TEST(ReaderTest, Drop) {
  struct Case {
    int line;
    std::string buffered;
    std::vector<std::string> chunks;
    std::size_t n;
    std::size_t want;
    std::string left;
    std::size_t direct_reads;
  };
  // The last row lands exactly on n after `ab` and `cd`, so nothing is left over and `ef` is never
  // requested. The third runs out: 4 buffered bytes are skipped, and one raw read finds the end.
  const Case cases[] = {
      {__LINE__, "abcd", {"efg"}, 3, 3, "d", 0},
      {__LINE__, "abcd", {"efg"}, 4, 4, "", 0},
      {__LINE__, "abcd", {}, 10, 4, "", 1},
      {__LINE__, "ab", {"cdefgh"}, 5, 5, "fgh", 1},
      {__LINE__, "", {"ab", "cd", "ef"}, 4, 4, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ScriptReader r(c.chunks);
    if (!c.buffered.empty()) preload(r, c.buffered);
    std::size_t got = 0;
    std::string rest;
    run([&]() -> Async<void> {
      got = co_await r.drop(c.n);
      // Copied to a string because `unread()` is only a view into the buffer.
      rest = std::string(r._get_internal_buffer().unread());
    });
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(rest, c.left);
    EXPECT_EQ(r.calls.size(), c.direct_reads);
  }
}

TEST(ReaderTest, ReadAll) {
  struct Case {
    int line;
    std::size_t size;
    std::size_t piece;
  };
  // Size 1024 fills one chunk exactly, so the end is met with a fresh, empty one. The row with
  // 2500 and 4096 has a single piece larger than `kChunk`, which the source hands out over several
  // reads.
  const Case cases[] = {
      {__LINE__, 0, 1},       {__LINE__, 1024, 1024},  {__LINE__, 2500, 100},
      {__LINE__, 2500, 4096}, {__LINE__, 300000, 777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string stream;
    // The pattern repeats every 251 bytes, which does not divide 1024, so chunks joined in the
    // wrong order would show. Values above 127 occur too, hence the comparison of bytes and not of
    // text.
    for (std::size_t i = 0; i < c.size; ++i) stream.push_back(static_cast<char>(i * 7 % 251));
    std::vector<std::string> chunks;
    for (std::size_t i = 0; i < stream.size(); i += c.piece)
      chunks.push_back(stream.substr(i, c.piece));
    ScriptReader r(chunks);
    std::optional<Data> got;
    run([&]() -> Async<void> { got = co_await r.read_all(); });
    ASSERT_TRUE(got);
    EXPECT_EQ(got->form(), Data::Form::Bytes);
    // `EXPECT_TRUE` on the comparison keeps a mismatch from printing both strings, up to 300000
    // bytes each.
    EXPECT_TRUE(got->to_bytes().view() == stream);
    for (const auto& call : r.calls) EXPECT_LE(call.max, Reader::kChunk);
  }
}

TEST(ReaderTest, ReadAllServesBufferedBytesFirst) {
  ScriptReader r({"world"});
  preload(r, "hello ");
  std::optional<Data> got;
  run([&]() -> Async<void> { got = co_await r.read_all(); });
  // The order matters: `world` first would mean that the source was read ahead of the buffer.
  EXPECT_EQ(got->text(), "hello world");
}

}  // namespace
}  // namespace async::io
