/*
 * Drives the shared write operations against a `CollectWriter`, which records the calls it
 * receives and can be limited to a number of bytes per call or told to fail. Comparing the
 * recorded lengths and pointers with the joined output shows both that nothing is lost and how the
 * loops advance. The reader cases prepare the internal buffer by hand, because `write_reader`
 * works on that buffer directly.
 */
#include "async/io/writer.h"

#include <gtest/gtest.h>

#include <string>

#include "async/io/test_streams.h"
#include "async/os_error/os_error.h"

namespace async::io {
namespace {

using test::CollectWriter;
using test::run;
using test::ScriptReader;

TEST(WriterTest, EmptyValuesMakeNoWrite) {
  CollectWriter w;
  run([&]() -> Async<void> {
    co_await w.write("");
    co_await w.write(Bytes());
    // The view runs from 1 to 1, so it is empty although the bytes behind it are not.
    co_await w.write(BytesView(Bytes("abc"), 1, 1));
    co_await w.write_string("");
  });
  EXPECT_TRUE(w.calls.empty());
}

TEST(WriterTest, ViewStartsAtItsOffsetAndContinuesBehindPartialWrites) {
  Bytes whole("0123456789");
  CollectWriter w(2);
  run([&]() -> Async<void> { co_await w.write(BytesView(whole, 5, 10)); });
  EXPECT_EQ(w.written, "56789");
  // Five bytes at two per call: the loop offers 5, then 3, then 1, each time from the first
  // unwritten byte of the same storage, so the pointers also prove that nothing was copied.
  ASSERT_EQ(w.calls.size(), 3u);
  EXPECT_EQ(w.calls[0].data, whole.data() + 5);
  EXPECT_EQ(w.calls[0].length, 5u);
  EXPECT_EQ(w.calls[1].data, whole.data() + 7);
  EXPECT_EQ(w.calls[1].length, 3u);
  EXPECT_EQ(w.calls[2].data, whole.data() + 9);
  EXPECT_EQ(w.calls[2].length, 1u);
}

TEST(WriterTest, OneBytePerCall) {
  CollectWriter w(1);
  run([&]() -> Async<void> { co_await w.write("abc"); });
  EXPECT_EQ(w.written, "abc");
  ASSERT_EQ(w.calls.size(), 3u);
  EXPECT_EQ(w.calls[0].length, 3u);
  EXPECT_EQ(w.calls[1].length, 2u);
  EXPECT_EQ(w.calls[2].length, 1u);
}

TEST(WriterTest, LargeWriteGoesOutWholeAndInOrder) {
  std::string big;
  for (std::size_t i = 0; i < (4u << 20); ++i) big.push_back(static_cast<char>(i * 31 % 256));
  // The limit of 65529 does not divide 4194304: 64 full calls leave 448 bytes for a 65th. It is no
  // multiple of the pattern's period of 256 either, so a lost or repeated piece would shift the
  // data and show up.
  CollectWriter w(65536 - 7);
  run([&]() -> Async<void> { co_await w.write(Bytes(big)); });
  EXPECT_TRUE(w.written == big);
}

TEST(WriterTest, PiecesGoOutInOrderThroughWriteOnceWhereTheStreamTakesOneAtATime) {
  test::CollectWriter out(3);
  const std::string_view pieces[] = {"", "head", "", "body!", "x"};
  run([&]() -> Async<void> { co_await out.write_all_vectored(pieces); });
  EXPECT_EQ(out.written, "headbody!x");
  // At three bytes per call, "head" goes out as "hea" and "d", "body!" as "bod" and "y!", and "x"
  // alone. The empty pieces add no call.
  EXPECT_EQ(out.calls.size(), 5u);
}

TEST(WriterTest, JsonAndStringForms) {
  CollectWriter w;
  run([&]() -> Async<void> {
    co_await w.write(Data(nlohmann::ordered_json{{"a", 1}}));
    co_await w.write_string(" caf\xc3\xa9");
  });
  EXPECT_EQ(w.written, "{\"a\":1} caf\xc3\xa9");
}

TEST(WriterTest, ErrorPassesThroughAfterWhatWasWritten) {
  CollectWriter w(2);
  std::string error;
  run([&]() -> Async<void> {
    co_await w.write("ab");
    // Set only after the first write has succeeded, so that "ab" is out before the failure.
    w.fail_with = std::make_exception_ptr(OSError(EPIPE, "@test.write()"));
    try {
      co_await w.write("cd");
    } catch (const OSError& e) {
      error = e.to_string();
    }
  });
  EXPECT_EQ(w.written, "ab");
  EXPECT_EQ(error, "OSError(\"@test.write(): Broken pipe\")");
}

TEST(WriterTest, WriteReaderSendsBufferedBytesFirstThenPiecesOfTheBuffer) {
  std::string rest(5000, 'r');
  ScriptReader r({rest});
  ReaderBuffer& rb = r._get_internal_buffer();
  rb.enlarge_to(7);
  std::string seven = "buffer!";
  std::copy(seven.begin(), seven.end(), rb.buf.begin());
  rb.len = 7;
  CollectWriter w;
  run([&]() -> Async<void> { co_await w.write_reader(r); });
  EXPECT_EQ(w.written, seven + rest);
  ASSERT_FALSE(w.calls.empty());
  EXPECT_EQ(w.calls[0].length, 7u);
  // The capacity is read after the copy, when `write_reader` has already enlarged the buffer from
  // 7, so the check on the reads below also shows that they came after the enlargement.
  for (const auto& call : w.calls) EXPECT_LE(call.length, rb.capacity());
  EXPECT_EQ(rb.len, 0u);
  for (const auto& call : r.calls) EXPECT_EQ(call.max, rb.capacity());
}

TEST(WriterTest, WriteReaderOfAnEndedStreamWritesNothing) {
  ScriptReader r({});
  CollectWriter w;
  run([&]() -> Async<void> { co_await w.write_reader(r); });
  EXPECT_TRUE(w.calls.empty());
  // The single read is the one that returns 0 and ends the copy.
  EXPECT_EQ(r.calls.size(), 1u);
}

TEST(WriterTest, WriteReaderKeepsBufferedBytesWhenTheirWriteFails) {
  ScriptReader r({"more"});
  ReaderBuffer& rb = r._get_internal_buffer();
  rb.enlarge_to(3);
  rb.buf[0] = 'x';
  rb.buf[1] = 'y';
  rb.buf[2] = 'z';
  rb.len = 3;
  CollectWriter w;
  w.fail_with = std::make_exception_ptr(OSError(EPIPE, "@test.write()"));
  bool failed = false;
  run([&]() -> Async<void> {
    try {
      co_await w.write_reader(r);
    } catch (const OSError&) {
      failed = true;
    }
  });
  EXPECT_TRUE(failed);
  // `start` and `len` are reset only after the write returns, so the exception leaves them as they
  // were.
  EXPECT_EQ(rb.unread(), "xyz");
}

}  // namespace
}  // namespace async::io
