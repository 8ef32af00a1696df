/*
 * Runs the handle operations on real pipes, files, /dev/null and loopback sockets, covering both
 * routes: direct system calls with a readiness wait, and worker jobs. The usual pattern is a
 * coroutine driven by run_loop that records results in the test's locals and closes its handles,
 * with the expectations checked after the loop has returned. A spawned coroutine is only queued
 * and first runs when the current one suspends; the expected log orders depend on that.
 */
#include "async/internal/io_handle/io_handle.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "async/internal/coroutine/cancelled.h"
#include "async/internal/coroutine/coroutine.h"
#include "async/internal/event_loop/event_loop.h"
#include "async/internal/event_loop/jobs.h"
#include "async/internal/fd_util/fd_util.h"
#include "async/os_error/os_error.h"
#include "testing/runtime/loop_check.h"

namespace async::internal::io_handle {
namespace {

using coroutine::Cancelled;
using event_loop::current_loop;
using fd_util::FileKind;
using os_error::OSError;
using tavik_testing::run_loop;

// A non-blocking pipe attached to the running loop.
struct Pipe {
  IOHandlePtr read_end;
  IOHandlePtr write_end;
};

// Both ends must be non-blocking because the calls run on the loop thread: on an empty or full
// pipe a blocking call would stop the whole loop instead of failing with EAGAIN and starting a
// wait.
Pipe make_pipe() {
  fd_util::PipeEnds ends = fd_util::pipe("test");
  fd_util::set_nonblocking(ends.read_end, "test");
  fd_util::set_nonblocking(ends.write_end, "test");
  return {IOHandle::from_fd(ends.read_end, FileKind::Pipe),
          IOHandle::from_fd(ends.write_end, FileKind::Pipe)};
}

// Gives the result of a single read, so the text may be shorter than `max`, and for a positive
// `max` an empty string means the end of the stream. The buffer lives in this coroutine's frame
// and so stays alive while the read is suspended.
Async<std::string> read_text(IOHandle& h, std::size_t max) {
  std::string buffer(max, '\0');
  std::size_t n = co_await read(h, buffer, "@test.read()");
  buffer.resize(n);
  co_return buffer;
}

// A write may take only a prefix, so the loop drops what was taken and offers the rest until
// nothing is left. `bytes` is only a view: its storage must live until this coroutine has
// finished.
Async<void> write_all(IOHandle& h, std::string_view bytes) {
  while (!bytes.empty()) bytes.remove_prefix(co_await write(h, bytes, "@test.write()"));
}

// A temporary directory removed with its files at the end of the test.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/io_handle_test.XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The data is already in the pipe, so the first system call succeeds, yet "other" is logged before
// "abc": transfer pauses after an immediate success, and the spawned coroutine gets its turn
// there.
TEST(IoHandleTest, ReadOfAPipeWithDataReturnsAfterOneYield) {
  std::vector<std::string> log;
  run_loop([&]() -> Async<void> {
    Pipe p = make_pipe();
    co_await write_all(*p.write_end, "abc");
    coroutine::spawn([&]() -> Async<void> {
      log.push_back("other");
      co_return;
    });
    log.push_back("before");
    log.push_back(co_await read_text(*p.read_end, 10));
    p.read_end->close();
    p.write_end->close();
  });
  EXPECT_EQ(log, (std::vector<std::string>{"before", "other", "abc"}));
}

// The first read finds the pipe empty and suspends until the writer has slept and sent "late". The
// second suspends again and returns 0 bytes once the only write end is closed, which gives the
// empty string.
TEST(IoHandleTest, ReadOfAnEmptyPipeWaitsThenSeesTheEnd) {
  std::vector<std::string> got;
  run_loop([&]() -> Async<void> {
    Pipe p = make_pipe();
    coroutine::spawn([&]() -> Async<void> {
      co_await event_loop::sleep(5);
      co_await write_all(*p.write_end, "late");
      co_await event_loop::sleep(5);
      p.write_end->close();
    });
    got.push_back(co_await read_text(*p.read_end, 10));
    got.push_back(co_await read_text(*p.read_end, 10));
    p.read_end->close();
  });
  EXPECT_EQ(got, (std::vector<std::string>{"late", ""}));
}

// One MiB is more than a pipe holds by default, so the writer has to wait for room while the
// reader drains the pipe in pieces of at most 4096 bytes. Closing the write end is what ends the
// reader's loop.
TEST(IoHandleTest, LargeTransferWaitsForRoomAndData) {
  std::string sent;
  // 13 is odd, so i * 13 % 256 takes all 256 byte values (0, 13, 26, ...) before it repeats, and a
  // shift by fewer than 256 bytes would show in the comparison.
  for (std::size_t i = 0; i < (1u << 20); ++i) sent.push_back(static_cast<char>(i * 13 % 256));
  std::string received;
  run_loop([&]() -> Async<void> {
    Pipe p = make_pipe();
    coroutine::spawn([&]() -> Async<void> {
      co_await write_all(*p.write_end, sent);
      p.write_end->close();
    });
    for (;;) {
      std::string piece = co_await read_text(*p.read_end, 4096);
      if (piece.empty()) break;
      received += piece;
    }
    p.read_end->close();
  });
  EXPECT_TRUE(received == sent);
}

TEST(IoHandleTest, VectoredWritesTakeThePiecesInOrderAndWaitForRoom) {
  std::string big;
  for (std::size_t i = 0; i < (1u << 20); ++i) big.push_back(static_cast<char>(i * 7 % 256));
  const std::string sent = "head" + big + "tail";
  std::string received;
  std::vector<std::size_t> counts;
  run_loop([&]() -> Async<void> {
    Pipe p = make_pipe();
    coroutine::spawn([&]() -> Async<void> {
      // The empty pieces at the front and in the middle must be skipped without ending the
      // transfer or disturbing the order of the others.
      std::vector<std::string_view> rest = {"", "head", big, "", "tail"};
      std::size_t first = 0;
      while (true) {
        while (first < rest.size() && rest[first].empty()) ++first;
        if (first == rest.size()) break;
        std::size_t n =
            co_await write_vectored(*p.write_end, std::span(rest).subspan(first), "@test.write()");
        counts.push_back(n);
        // Spreads the count over the pieces. If the first call takes 100 bytes, "head" uses up 4
        // and `first` moves on, then `big` loses 96 and the break keeps `first` on it, so the next
        // call resumes inside `big`.
        for (; n > 0; ++first) {
          const std::size_t take = std::min(n, rest[first].size());
          rest[first].remove_prefix(take);
          n -= take;
          if (!rest[first].empty()) break;
        }
      }
      p.write_end->close();
    });
    for (;;) {
      std::string piece = co_await read_text(*p.read_end, 65536);
      if (piece.empty()) break;
      received += piece;
    }
    p.read_end->close();
  });
  EXPECT_TRUE(received == sent);
  // The pipe takes less than the whole at once: the rest waited for room.
  EXPECT_GT(counts.size(), 1u);
  // The returned counts must add up to 4 + 1048576 + 4 = 1048584, so no call may report more or
  // less than it wrote.
  EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), std::size_t{0}), sent.size());
}

// The reader is cancelled before its first turn but still starts. Its read takes "ab" at once, and
// the pause that follows raises Cancelled, so those two bytes never reach the caller and the next
// read finds only "c".
TEST(IoHandleTest, CancelledReadThatSucceedsAtOnceRaisesAfterTheTransfer) {
  bool cancelled = false;
  std::string rest;
  run_loop([&]() -> Async<void> {
    Pipe p = make_pipe();
    co_await write_all(*p.write_end, "abc");
    auto reader = coroutine::spawn([&]() -> Async<void> {
      try {
        co_await read_text(*p.read_end, 2);
      } catch (const Cancelled&) {
        cancelled = true;
      }
    });
    reader->cancel();
    co_await reader->wait();
    rest = co_await read_text(*p.read_end, 10);
    p.read_end->close();
    p.write_end->close();
  });
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(rest, "c");
}

// The error text joins the caller's context with the system's message for EPIPE. This needs
// SIGPIPE to be ignored or blocked in the process, since by default the signal would end it before
// write could return.
TEST(IoHandleTest, WriteToAPipeWithoutReaderRaisesWithTheContext) {
  std::string error;
  run_loop([&]() -> Async<void> {
    Pipe p = make_pipe();
    p.read_end->close();
    try {
      co_await write(*p.write_end, "x", "@pipe.PipeWrite::write()");
    } catch (const OSError& e) {
      error = e.to_string();
    }
    p.write_end->close();
  });
  EXPECT_EQ(error, "OSError(\"@pipe.PipeWrite::write(): Broken pipe\")");
}

TEST(IoHandleTest, ReadWaitingOnAHandleClosedMeanwhileRaises) {
  std::string error;
  run_loop([&]() -> Async<void> {
    Pipe p = make_pipe();
    coroutine::CoroutinePtr reader = coroutine::spawn([&]() -> Async<void> {
      try {
        co_await read_text(*p.read_end, 16);
      } catch (const OSError& e) {
        error = e.to_string();
      }
    });
    // Gives the reader its turn, so that it is already waiting on the empty pipe when the handle
    // is closed.
    co_await event_loop::sleep(1);
    // The close wakes the reader, whose second attempt then fails with EBADF and raises with the
    // read's own context.
    p.read_end->close();
    // The reader uses `p` and `error` by reference, so it has to finish before this coroutine
    // ends.
    co_await reader->wait();
    p.write_end->close();
  });
  EXPECT_EQ(error, "OSError(\"@test.read(): Bad file descriptor\")");
}

// The pipe stays empty, so the first reader is still waiting when the second one starts; the long
// sleep gives both their turn. The empty pattern matches any output, so only the death itself is
// checked.
TEST(IoHandleDeathTest, TwoReadersOfOneHandleAbort) {
  EXPECT_DEATH(
      {
        event_loop::with_event_loop([]() -> Async<void> {
          Pipe p = make_pipe();
          coroutine::spawn([p]() -> Async<void> { co_await read_text(*p.read_end, 1); });
          coroutine::spawn([p]() -> Async<void> { co_await read_text(*p.read_end, 1); });
          co_await event_loop::sleep(1000);
        });
      },
      "");
}

TEST(IoHandleDeathTest, ClosingTwiceAborts) {
  EXPECT_DEATH(
      {
        // The fatal line goes to standard output; the death test reads standard error.
        ::dup2(2, 1);
        event_loop::with_event_loop([]() -> Async<void> {
          Pipe p = make_pipe();
          p.read_end->close();
          // Once closed, a descriptor number may be given to another file, so a repeated close is
          // fatal rather than ignored.
          p.read_end->close();
          co_return;
        });
      },
      "closing already closed fd");
}

TEST(IoHandleTest, RegularFileGoesThroughJobsAtTheCurrentPosition) {
  TempDir dir;
  std::vector<std::string> got;
  std::size_t workers = 0;
  run_loop([&]() -> Async<void> {
    IOHandlePtr h = co_await event_loop::open(dir.file("f"), O_RDWR | O_CREAT, 0644, "@test");
    EXPECT_EQ(h->kind(), FileKind::Regular);
    co_await write_all(*h, "hello world");
    ::lseek(h->fd(), 0, SEEK_SET);
    // Each read moves the descriptor's own position: from 0 to 5, then to 11, where the third read
    // finds the end of the file and returns 0 bytes.
    got.push_back(co_await read_text(*h, 5));
    got.push_back(co_await read_text(*h, 100));
    got.push_back(co_await read_text(*h, 100));
    // current_loop() refers to the running loop, so the count is taken inside the coroutine.
    workers = current_loop().workers_created;
    h->close();
  });
  EXPECT_EQ(got, (std::vector<std::string>{"hello", " world", ""}));
  EXPECT_GE(workers, 1u);
}

TEST(IoHandleTest, DeviceTheKernelCannotWatchGoesThroughJobs) {
  // Starts as a text that the read cannot produce, so an empty result proves that the read ran and
  // met the end at once.
  std::string got = "unset";
  std::size_t written = 0;
  bool always_ready = false;
  run_loop([&]() -> Async<void> {
    IOHandlePtr h = co_await event_loop::open("/dev/null", O_RDWR, 0, "@test");
    EXPECT_EQ(h->kind(), FileKind::CharDevice);
    got = co_await read_text(*h, 10);
    written = co_await write(*h, "abc", "@test.write()");
    // The poller refused the device, so both calls went to worker jobs.
    always_ready = h->always_ready();
    h->close();
  });
  EXPECT_EQ(got, "");
  EXPECT_EQ(written, 3u);
  EXPECT_TRUE(always_ready);
}

// A listening TCP socket on a free loopback port, attached to the loop.
IOHandlePtr listen_on_loopback(sockaddr_in& address) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The address was bound with port 0, which lets the system choose a free port; getsockname
  // writes the chosen port back into `address` for the client to connect to.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  EXPECT_EQ(::listen(fd, 8), 0);
  return IOHandle::from_fd(fd, FileKind::Socket);
}

// The view borrows the caller's address, which has to outlive the connect that reads it.
std::string_view bytes_of(const sockaddr_in& address) {
  return {reinterpret_cast<const char*>(&address), sizeof address};
}

// No client exists when accept first tries, so it suspends, and only then does the spawned client
// run and connect. This fixes the log order as accepting, connecting, accepted.
TEST(IoHandleTest, AcceptWaitsForAConnection) {
  std::vector<std::string> log;
  std::string greeting;
  run_loop([&]() -> Async<void> {
    sockaddr_in address;
    IOHandlePtr listener = listen_on_loopback(address);
    coroutine::spawn([&]() -> Async<void> {
      log.push_back("connecting");
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      IOHandlePtr client = IOHandle::from_fd(fd, FileKind::Socket);
      co_await connect(*client, bytes_of(address), "@test.connect()");
      co_await write_all(*client, "hi");
      client->close();
    });
    sockaddr_in peer{};
    // accept reads this field before the call to choose the address size: AF_INET gives
    // sizeof(sockaddr_in), which is also the size of this buffer.
    peer.sin_family = AF_INET;
    std::span<char> peer_bytes(reinterpret_cast<char*>(&peer), sizeof peer);
    log.push_back("accepting");
    IOHandlePtr conn = co_await accept(*listener, peer_bytes, "@test.accept()");
    log.push_back("accepted");
    EXPECT_EQ(conn->kind(), FileKind::Socket);
    EXPECT_TRUE(current_loop().descriptors.contains(conn->fd()));
    EXPECT_EQ(peer.sin_family, AF_INET);
    EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    // On Linux an accepted socket does not inherit these flags from the listener; they come from
    // the flags passed to accept4.
    EXPECT_TRUE(::fcntl(conn->fd(), F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(::fcntl(conn->fd(), F_GETFD) & FD_CLOEXEC);
    while (greeting.size() < 2) greeting += co_await read_text(*conn, 10);
    conn->close();
    listener->close();
  });
  EXPECT_EQ(log, (std::vector<std::string>{"accepting", "connecting", "accepted"}));
  EXPECT_EQ(greeting, "hi");
}

TEST(IoHandleTest, RefusedConnectRaisesWithTheContext) {
  int errnum = 0;
  std::string context;
  run_loop([&]() -> Async<void> {
    // A port that was just free and has no listener.
    int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The port has to be read back before the probe is closed, since only the bound socket knows
    // which one it got.
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    IOHandlePtr client = IOHandle::from_fd(fd, FileKind::Socket);
    try {
      // The refusal can come from the connect call itself or, after EINPROGRESS, from SO_ERROR
      // once the socket is writable; both paths raise with this context.
      co_await connect(*client, bytes_of(address), "@socket.Tcp::connect()");
    } catch (const OSError& e) {
      errnum = e.errnum();
      context = e.context();
    }
    client->close();
  });
  EXPECT_EQ(errnum, ECONNREFUSED);
  EXPECT_EQ(context, "@socket.Tcp::connect()");
}

}  // namespace
}  // namespace async::internal::io_handle
