/*
 * Runs real pipes on an event loop and checks them end to end: descriptor flags, line reading, the
 * end of the stream, errors and cancellation. The bodies are coroutines that own both ends, and a
 * spawned coroutine borrows one end where reading and writing must overlap. Results needed after
 * the loop has finished are kept in locals outside it, captured by reference.
 */
#include "async/pipe/pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/internal/coroutine/cancelled.h"
#include "async/internal/coroutine/coroutine.h"
#include "async/internal/event_loop/event_loop.h"
#include "async/internal/fd_util/file_kind.h"
#include "async/os_error/os_error.h"
#include "core/utf8.h"
#include "testing/runtime/loop_check.h"

namespace async::pipe {
namespace {

using internal::fd_util::FileKind;
using tavik_testing::run_loop;

TEST(PipeTest, EndsAreNonBlockingCloseOnExecPipes) {
  run_loop([&]() -> Async<void> {
    auto [r, w] = pipe();
    for (IOHandle* h : {&r.handle(), &w.handle()}) {
      EXPECT_EQ(h->kind(), FileKind::Pipe);
      // O_NONBLOCK is a file status flag and FD_CLOEXEC a descriptor flag, hence the two different
      // fcntl queries.
      EXPECT_TRUE(::fcntl(h->fd(), F_GETFL) & O_NONBLOCK);
      EXPECT_TRUE(::fcntl(h->fd(), F_GETFD) & FD_CLOEXEC);
    }
    r.close();
    w.close();
    co_return;
  });
}

TEST(PipeTest, LinesThenTheEndOfTheStream) {
  std::vector<std::optional<std::string>> got;
  std::string rest;
  run_loop([&]() -> Async<void> {
    auto [r, w] = pipe();
    // The init-capture refers to the outer `w`, so the outer coroutine still owns the end.
    internal::coroutine::spawn([&w = w]() -> Async<void> {
      co_await w.write("one\ntwo\n");
      // The pause splits the data over two writes, so the reader can take two lines and then has
      // to wait for the third.
      co_await internal::event_loop::sleep(1);
      co_await w.write_string("three\nrest");
      w.close();
    });
    for (int i = 0; i < 3; ++i) got.push_back(co_await r.read_until("\n"));
    rest = (co_await r.read_all()).text();
    // `read_all` has taken "rest", so this call finds the end and yields no value, which differs
    // from an empty line.
    got.push_back(co_await r.read_until("\n"));
    r.close();
  });
  EXPECT_EQ(got, (std::vector<std::optional<std::string>>{"one", "two", "three", std::nullopt}));
  EXPECT_EQ(rest, "rest");
}

TEST(PipeTest, WriteWithoutReaderNamesTheOperation) {
  std::string error;
  run_loop([&]() -> Async<void> {
    auto [r, w] = pipe();
    // With the read end gone the write fails with EPIPE. The test lives to see it because the
    // runtime's threads block SIGPIPE, whose default action would end the process.
    r.close();
    try {
      co_await w.write("x");
    } catch (const OSError& e) {
      error = e.to_string();
    }
  });
  EXPECT_EQ(error, "OSError(\"@pipe.PipeWrite::write(): Broken pipe\")");
}

// Lines of many lengths, written in odd-sized pieces with yields between them, so that lines
// and separators straddle reads and the buffer's 1024-byte steps; the last piece has no
// separator.
TEST(PipeTest, ReadUntilAcrossPiecesAndBufferBoundaries) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < 40; ++i) lines.push_back(std::string(i * 211 % 3000, 'a' + i % 26));
  std::string stream;
  for (const auto& l : lines) stream += l + "\r\n";
  stream += "tail";
  std::vector<std::string> got;
  bool ended = false;
  run_loop([&]() -> Async<void> {
    auto [r, w] = pipe();
    auto writer = internal::coroutine::spawn([&w = w, &stream]() -> Async<void> {
      // Pieces grow 1, 8, 57, 400, 1301 and then wrap, staying between 1 and 1500. The added 1
      // keeps a piece from being empty, which would stall the loop. `i` advances by the old size
      // before the next one is computed.
      for (std::size_t i = 0, piece = 1; i < stream.size();
           i += piece, piece = piece * 7 % 1500 + 1) {
        co_await w.write(std::string_view(stream).substr(i, piece));
        co_await internal::event_loop::sleep(0);
      }
      w.close();
    });
    while (auto line = co_await r.read_until("\r\n")) got.push_back(*line);
    // The loop above stopped at the first missing value; asking again checks that the end is
    // reported repeatedly.
    ended = !co_await r.read_until("\r\n");
    // The writer uses `w` from this coroutine's frame, so it must finish before the frame goes
    // away.
    co_await writer->wait();
    r.close();
  });
  lines.push_back("tail");
  EXPECT_EQ(got, lines);
  EXPECT_TRUE(ended);
}

TEST(PipeTest, MalformedTextStaysBuffered) {
  int malformed = 0;
  std::string left;
  run_loop([&]() -> Async<void> {
    auto [r, w] = pipe();
    co_await w.write("ok\n\xc3\x28\n");
    w.close();
    EXPECT_EQ(co_await r.read_until("\n"), "ok");
    // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it. The second attempt fails
    // the same way only if the first consumed nothing.
    for (int i = 0; i < 2; ++i) {
      try {
        co_await r.read_until("\n");
      } catch (const core::utf8::Malformed&) {
        ++malformed;
      }
    }
    // Reading raw bytes skips the decoding and returns the malformed line with its separator,
    // three bytes in all.
    left = (co_await r.read_exactly(3)).str();
    r.close();
  });
  EXPECT_EQ(malformed, 2);
  EXPECT_EQ(left, "\xc3\x28\n");
}

TEST(PipeTest, CancelledReadUntilLosesNothing) {
  std::optional<std::string> line;
  bool cancelled = false;
  run_loop([&]() -> Async<void> {
    auto [r, w] = pipe();
    co_await w.write("par");
    auto reader = internal::coroutine::spawn([&r = r, &cancelled]() -> Async<void> {
      try {
        co_await r.read_until("\n");
      } catch (const Cancelled&) {
        cancelled = true;
      }
    });
    // Cancelled while it waits for more (not in the yield right after a successful read, which
    // would raise with the bytes it just took).
    while (!r.handle().reader()) co_await internal::event_loop::sleep(1);
    reader->cancel();
    co_await reader->wait();
    co_await w.write("tial\n");
    // "par", taken from the pipe by the cancelled read, must still be in the buffer to be joined
    // with "tial".
    line = co_await r.read_until("\n");
    r.close();
    w.close();
  });
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(line, "partial");
}

TEST(PipeDeathTest, ClosingAnEndTwiceAborts) {
  EXPECT_DEATH(
      {
        ::dup2(2, 1);  // the fatal line goes to standard output
        internal::event_loop::with_event_loop([]() -> Async<void> {
          auto [r, w] = pipe();
          w.close();
          // Unlike the destructor, `close` does not check whether the end is still open, so this
          // second call reaches the handle and aborts.
          w.close();
          co_return;
        });
      },
      "closing already closed fd");
}

}  // namespace
}  // namespace async::pipe
