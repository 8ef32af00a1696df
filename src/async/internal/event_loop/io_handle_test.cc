/*
 * Runs `IOHandle` against real pipes, a socket pair and /dev/null inside a live event loop. Most
 * cases follow one path: attach a descriptor, register a direction, make the non-blocking call,
 * wait after EAGAIN, retry. The others cover how a wait ends without data (cancellation, detach),
 * what happens to the descriptor and its table entry afterwards, and the misuses that abort the
 * process. Short sleeps hand the turn to spawned coroutines so that they are parked before the
 * test looks at them.
 */
#include "async/internal/event_loop/io_handle.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "async/internal/coroutine/coroutine.h"
#include "async/internal/fd_util/fd_util.h"
#include "testing/runtime/loop_check.h"

namespace async::internal::event_loop {
namespace {

using coroutine::Cancelled;
using coroutine::CoroutinePtr;
using Log = std::vector<std::string>;
using tavik_testing::run_loop;

// `from_fd` does not touch the descriptor's flags, so the flag is set here first. On a blocking
// descriptor an empty read would stall the loop's thread instead of failing with EAGAIN.
IOHandlePtr attach_nonblocking(int fd, FileKind kind) {
  fd_util::set_nonblocking(fd, "test");
  return IOHandle::from_fd(fd, kind);
}

// Reads once, waiting for readiness after EAGAIN as the I/O layer does.
Async<std::string> read_some(IOHandle& h) {
  // Must come before the wait, which aborts on an unregistered direction. Calling it again on the
  // same handle returns early because the bit is already set.
  h.prepare_read();
  char buf[64];
  ssize_t n = ::read(h.fd(), buf, sizeof buf);
  if (n < 0 && errno == EAGAIN) {
    co_await h.wait_read();
    n = ::read(h.fd(), buf, sizeof buf);
  }
  // Covers a first failure other than EAGAIN as well as a failed retry, for example when the
  // handle was detached during the wait and `fd()` is now -1.
  if (n < 0) throw std::runtime_error("read failed");
  co_return std::string(buf, n);
}

// The order of the log shows that the reader really parked: it finds the pipe empty, and "writing"
// is logged before its read completes.
TEST(IOHandle, ReaderWaitsForDataFromAnotherCoroutine) {
  Log log;
  run_loop([&]() -> Async<void> {
    fd_util::PipeEnds p = fd_util::pipe("test");
    IOHandlePtr r = attach_nonblocking(p.read_end, FileKind::Pipe);
    IOHandlePtr w = attach_nonblocking(p.write_end, FileKind::Pipe);
    coroutine::spawn([&log, w]() -> Async<void> {
      co_await sleep(5);
      log.push_back("writing");
      EXPECT_EQ(::write(w->fd(), "hello", 5), 5);
      // No suspension lies between the write and this close, so the reader resumes with both the
      // five bytes and the end of stream in place.
      w->close();
    });
    std::string got = co_await read_some(*r);
    log.push_back("read " + got);
    EXPECT_EQ(co_await read_some(*r), "");  // end of stream once the writer closed
    r->close();
  });
  EXPECT_EQ(log, (Log{"writing", "read hello"}));
}

// One handle keeps separate slots for its reader and its writer, so two coroutines can wait on `a`
// at once. The reader's `prepare_read` widens the registration from 2 to 3.
TEST(IOHandle, ReaderAndWriterWaitTogether) {
  run_loop([&]() -> Async<void> {
    int s[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s), 0);
    IOHandlePtr a = attach_nonblocking(s[0], FileKind::Socket);
    IOHandlePtr b = attach_nonblocking(s[1], FileKind::Socket);
    // Fill a's send buffer so that its writer has to wait.
    a->prepare_write();
    std::string chunk(4096, 'x');
    // Counts what the kernel accepted, since a stream write may be partial; the drainer uses it to
    // know when the buffer is empty.
    long sent = 0;
    while (true) {
      ssize_t n = ::write(a->fd(), chunk.data(), chunk.size());
      if (n < 0) break;
      sent += n;
    }
    // The wait below needs this: readiness is reported only on a change, so the buffer must be
    // full first.
    EXPECT_EQ(errno, EAGAIN);
    CoroutinePtr reader = coroutine::spawn([a]() -> Async<void> {
      std::string got = co_await read_some(*a);
      EXPECT_EQ(got, "ping");
    });
    CoroutinePtr drainer = coroutine::spawn([b, sent]() -> Async<void> {
      co_await sleep(2);
      std::vector<char> buf(1 << 16);
      long drained = 0;
      while (drained < sent) {
        // `b` has no registered direction, so it is polled with a sleep between empty reads. The
        // total may end one above `sent` if the "y" written below is already there.
        ssize_t n = ::read(b->fd(), buf.data(), buf.size());
        if (n > 0)
          drained += n;
        else
          co_await sleep(1);
      }
      EXPECT_EQ(::write(b->fd(), "ping", 4), 4);
    });
    co_await a->wait_write();
    EXPECT_GT(::write(a->fd(), "y", 1), 0);
    // Both must end before the close, which would otherwise wake a parked reader with its
    // descriptor gone.
    co_await reader->wait();
    co_await drainer->wait();
    a->close();
    b->close();
  });
}

// The first `prepare_read` learns that the kernel will not watch /dev/null; `prepare_write` then
// skips the poller and just sets its bit, giving 1 | 2 = 3. Each wait wakes its own coroutine,
// since no event would.
TEST(IOHandle, DescriptorsThatNeverBlockCountAsReady) {
  run_loop([&]() -> Async<void> {
    int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    IOHandlePtr h = IOHandle::from_fd(fd, FileKind::CharDevice);
    h->prepare_read();
    h->prepare_write();
    EXPECT_EQ(h->registered(), 3);
    co_await h->wait_read();
    co_await h->wait_write();
    char c;
    EXPECT_EQ(::read(h->fd(), &c, 1), 0);
    h->close();
  });
}

// `await_resume` empties the slot before it lets `Cancelled` out. In the opposite order the slot
// would stay taken and the next reader would abort.
TEST(IOHandle, CancelledReaderRaisesAndClearsItsField) {
  run_loop([&]() -> Async<void> {
    fd_util::PipeEnds p = fd_util::pipe("test");
    IOHandlePtr r = attach_nonblocking(p.read_end, FileKind::Pipe);
    r->prepare_read();
    CoroutinePtr reader = coroutine::spawn([r]() -> Async<void> { co_await r->wait_read(); });
    co_await sleep(1);
    EXPECT_EQ(r->reader(), reader.get());
    reader->cancel();
    EXPECT_THROW(co_await reader->wait(), Cancelled);
    EXPECT_EQ(r->reader(), nullptr);
    r->close();
    ::close(p.write_end);
  });
}

TEST(IOHandle, DetachingWakesTheWaitersOfTheHandle) {
  Log log;
  run_loop([&]() -> Async<void> {
    // The reader waits on an empty pipe and the writer on a full one: neither has anything to
    // hear from the kernel, so only the detach can end their waits.
    fd_util::PipeEnds empty = fd_util::pipe("test");
    fd_util::PipeEnds full = fd_util::pipe("test");
    IOHandlePtr r = attach_nonblocking(empty.read_end, FileKind::Pipe);
    IOHandlePtr w = attach_nonblocking(full.write_end, FileKind::Pipe);
    r->prepare_read();
    w->prepare_write();
    std::string block(4096, 'x');
    // Stops at the first failed write, when the pipe has no room for another block.
    while (::write(w->fd(), block.data(), block.size()) > 0) {
    }
    CoroutinePtr reader = coroutine::spawn([r, &log]() -> Async<void> {
      co_await r->wait_read();
      log.push_back("reader woken, fd " + std::to_string(r->fd()));
    });
    CoroutinePtr writer = coroutine::spawn([w, &log]() -> Async<void> {
      co_await w->wait_write();
      log.push_back("writer woken, fd " + std::to_string(w->fd()));
    });
    co_await sleep(1);
    EXPECT_EQ(r->reader(), reader.get());
    EXPECT_EQ(w->writer(), writer.get());
    // Nothing would ever report a detached descriptor: a waiter left parked would wait for ever.
    int read_end = r->detach_from_event_loop();
    // Takes the other route to the same wake-up: `close` detaches first, then closes the
    // descriptor.
    w->close();
    // Waking only schedules the waiters; giving up the turn lets both run to their end.
    co_await sleep(0);
    EXPECT_TRUE(reader->finished());
    EXPECT_TRUE(writer->finished());
    reader->cancel();
    writer->cancel();
    ::close(read_end);
    ::close(empty.write_end);
    ::close(full.read_end);
  });
  // The reader comes first because its handle was detached first. Both see -1 because the detach
  // clears the descriptor before waking anyone.
  EXPECT_EQ(log, (Log{"reader woken, fd -1", "writer woken, fd -1"}));
}

TEST(IOHandle, DetachKeepsTheDescriptorOpen) {
  run_loop([&]() -> Async<void> {
    fd_util::PipeEnds p = fd_util::pipe("test");
    IOHandlePtr r = attach_nonblocking(p.read_end, FileKind::Pipe);
    r->prepare_read();
    EXPECT_EQ(r->detach_from_event_loop(), p.read_end);
    EXPECT_EQ(r->fd(), -1);
    // The table entry must be gone, or the `from_fd` below would abort on a duplicate number.
    EXPECT_EQ(current_loop().descriptors.size(), 0u);
    // A new handle may take the same descriptor number.
    IOHandlePtr again = IOHandle::from_fd(p.read_end, FileKind::Pipe);
    again->close();
    ::close(p.write_end);
    // Nothing in this body is awaited, so this statement is what makes the lambda a coroutine.
    co_return;
  });
}

TEST(IOHandle, CleanupClosesDescriptorsLeftAttached) {
  fd_util::PipeEnds p = fd_util::pipe("test");
  with_event_loop([&]() -> Async<void> {
    IOHandlePtr r = attach_nonblocking(p.read_end, FileKind::Pipe);
    r->prepare_read();
    // The returned pointer is dropped at once; the loop's table still holds the handle, so it
    // counts among the two leftovers.
    IOHandle::from_fd(p.write_end, FileKind::Pipe);
    co_return;
  });
  EXPECT_EQ(last_loop_leftovers().descriptors, 2u);
  // F_GETFD fails on a closed descriptor, which shows that the cleanup closed it and did not
  // merely forget it.
  EXPECT_EQ(::fcntl(p.read_end, F_GETFD), -1);
  EXPECT_EQ(::fcntl(p.write_end, F_GETFD), -1);
  EXPECT_EQ(coroutine::live_coroutines(), 0);
}

// Each body runs in a child process that is expected to die. Where the abort carries a message,
// the pattern names it; a second reader and a double attach abort without one, so their pattern is
// empty and matches whatever is printed.
TEST(IOHandleDeathTest, MisuseAborts) {
  // The runtime's fatal lines go to standard output; the death test reads standard error.
  EXPECT_DEATH(with_event_loop([]() -> Async<void> {
                 ::dup2(2, 1);
                 fd_util::PipeEnds p = fd_util::pipe("test");
                 IOHandlePtr h = IOHandle::from_fd(p.read_end, FileKind::Pipe);
                 h->close();
                 h->close();
                 co_return;
               }),
               "closing already closed fd");
  EXPECT_DEATH(with_event_loop([]() -> Async<void> {
                 fd_util::PipeEnds p = fd_util::pipe("test");
                 ::dup2(2, 1);
                 IOHandlePtr h = IOHandle::from_fd(p.read_end, FileKind::Pipe);
                 h->close();
                 h->prepare_read();
                 co_return;
               }),
               "file descriptor already closed");
  EXPECT_DEATH(with_event_loop([]() -> Async<void> {
                 fd_util::PipeEnds p = fd_util::pipe("test");
                 IOHandlePtr h = IOHandle::from_fd(p.read_end, FileKind::Pipe);
                 h->prepare_read();
                 coroutine::spawn([h]() -> Async<void> { co_await h->wait_read(); });
                 // The first reader already fills the slot, so this wait aborts in `await_ready`.
                 coroutine::spawn([h]() -> Async<void> { co_await h->wait_read(); });
                 co_return;
               }),
               "");
  EXPECT_DEATH(with_event_loop([]() -> Async<void> {
                 fd_util::PipeEnds p = fd_util::pipe("test");
                 IOHandle::from_fd(p.read_end, FileKind::Pipe);
                 IOHandle::from_fd(p.read_end, FileKind::Pipe);
                 co_return;
               }),
               "");
}

}  // namespace
}  // namespace async::internal::event_loop
