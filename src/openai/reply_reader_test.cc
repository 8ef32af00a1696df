/*
 * Drives a ReplyReader over a pipe and checks that it passes bytes through, fails once a body
 * exceeds its limit and times out on a silent source. The helper turns text and error alike into
 * one string, so both kinds of outcome share one comparison. Expectations are checked after the
 * loop has returned.
 */
#include "openai/reply_reader.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "async/pipe/pipe.h"
#include "testing/errors/async_error_text.h"
#include "testing/runtime/loop_check.h"

namespace tavik::openai {
namespace {

using tavik_testing::run_loop;

// What reading the whole of `sent` (then the end, or a silent open pipe when `hang`) through
// a ReplyReader gives: the text, or the text of the error it raises.
std::string read_through(std::string sent, bool hang, std::size_t max_bytes,
                         std::int64_t idle_ms = 60 * 1000) {
  std::string out;
  run_loop([&]() -> async::Async<void> {
    auto [r, w] = async::pipe::pipe();
    co_await w.write(sent);
    // With `hang` the write end stays open until the coroutine ends, so the read meets silence
    // instead of an end.
    if (!hang) w.close();
    ReplyReader reply(r, idle_ms, max_bytes);
    const std::string outcome = co_await tavik_testing::async_error_text_of(
        [&]() -> async::Async<void> { out = (co_await reply.read_all()).text(); });
    if (outcome != "ok") out = outcome;
  });
  return out;
}

TEST(ReplyReader, SizeLimit) {
  struct Case {
    int line;
    std::string sent;
    std::size_t max_bytes;
    std::string want;
  };
  // With a limit of 10 a read may ask for 11 bytes: ten pass, while an eleventh brings the count
  // to 11 and raises the failure.
  const Case cases[] = {
      {__LINE__, "", 10, ""},
      {__LINE__, "123456789", 10, "123456789"},
      {__LINE__, "1234567890", 10, "1234567890"},
      {__LINE__, "12345678901", 10, R"(Failure("reply body larger than 10 bytes"))"},
      {__LINE__, std::string(5000, 'x'), 4096, R"(Failure("reply body larger than 4096 bytes"))"},
      {__LINE__, std::string(5000, 'x'), 5000, std::string(5000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(read_through(c.sent, false, c.max_bytes), c.want);
  }
}

TEST(ReplyReader, ASourceThatFallsSilentTimesOut) {
  EXPECT_EQ(read_through("", true, kMaxReplyBytes, 20), "TimeoutError");
  // Bytes that came before the silence are not returned as a short reply.
  EXPECT_EQ(read_through("{\"id\": \"half a rep", true, kMaxReplyBytes, 20), "TimeoutError");
}

TEST(ReplyReader, BytesThatArriveInTimeAreRead) {
  std::string out;
  run_loop([&]() -> async::Async<void> {
    auto [r, w] = async::pipe::pipe();
    ReplyReader reply(r, 60 * 1000);
    co_await w.write("first ");
    // The blank that ends the first part is consumed but not returned, hence "first|second".
    std::optional<std::string> a = co_await reply.read_until(" ");
    co_await w.write("second");
    w.close();
    out = *a + "|" + (co_await reply.read_all()).text();
  });
  EXPECT_EQ(out, "first|second");
}

}  // namespace
}  // namespace tavik::openai
