/*
 * Runs the descriptor wrappers on real pipes and on bad descriptors. Modes are read back with
 * fcntl or seen in how a read behaves, and failures must carry both the errno and the caller's
 * context. The two-argument close is the wrapper, so the cleanup at the end of a test would raise
 * too if it failed.
 */
#include "async/internal/fd_util/fd_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "async/os_error/os_error.h"

namespace async::internal::fd_util {
namespace {

TEST(Pipe, BothEndsCloseOnExecAndBlocking) {
  PipeEnds p = pipe("ctx");
  for (int fd : {p.read_end, p.write_end}) {
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(fd_is_nonblocking(fd, "ctx"));
  }
  ASSERT_EQ(::write(p.write_end, "x", 1), 1);
  char c = 0;
  ASSERT_EQ(::read(p.read_end, &c, 1), 1);
  EXPECT_EQ(c, 'x');
  close(p.read_end, "ctx");
  close(p.write_end, "ctx");
}

TEST(Close, BadDescriptorRaisesWithContext) {
  PipeEnds p = pipe("ctx");
  close(p.read_end, "first");
  close(p.write_end, "first");
  try {
    // Nothing has opened a descriptor since the first close, so the number is unused and the call
    // fails with EBADF.
    close(p.read_end, "second close");
    FAIL() << "no error";
  } catch (const os_error::OSError& e) {
    EXPECT_EQ(e.errnum(), EBADF);
    EXPECT_EQ(e.context(), "second close");
  }
}

TEST(Modes, SettersAreIdempotent) {
  PipeEnds p = pipe("ctx");
  set_nonblocking(p.read_end, "ctx");
  EXPECT_TRUE(fd_is_nonblocking(p.read_end, "ctx"));
  set_nonblocking(p.read_end, "ctx");
  EXPECT_TRUE(fd_is_nonblocking(p.read_end, "ctx"));
  char c;
  // The pipe is empty but its write end is open, so a non-blocking read fails with EAGAIN instead
  // of returning 0 for end of file.
  EXPECT_EQ(::read(p.read_end, &c, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  set_blocking(p.read_end, "ctx");
  set_blocking(p.read_end, "ctx");
  EXPECT_FALSE(fd_is_nonblocking(p.read_end, "ctx"));
  close(p.read_end, "ctx");
  close(p.write_end, "ctx");
}

TEST(Modes, CloexecAddedWhereMissing) {
  int fds[2];
  // Made with the plain system call because the wrapper's pipe already has close-on-exec set,
  // which would leave nothing to add.
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_FALSE(::fcntl(fds[0], F_GETFD) & FD_CLOEXEC);
  set_cloexec(fds[0], "ctx");
  set_cloexec(fds[0], "ctx");
  EXPECT_TRUE(::fcntl(fds[0], F_GETFD) & FD_CLOEXEC);
  close(fds[0], "ctx");
  close(fds[1], "ctx");
}

TEST(Modes, FailureNamesTheContext) {
  struct Case {
    int line;
    void (*call)(int, const std::string&);
  };
  const Case cases[] = {
      {__LINE__, set_cloexec},
      {__LINE__, set_nonblocking},
      {__LINE__, set_blocking},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      c.call(-1, "mode ctx");
      // Records the failure without leaving the function, as FAIL would, so the remaining setters
      // are still tried.
      ADD_FAILURE() << "no error";
    } catch (const os_error::OSError& e) {
      EXPECT_EQ(e.errnum(), EBADF);
      EXPECT_EQ(e.context(), "mode ctx");
    }
  }
}

}  // namespace
}  // namespace async::internal::fd_util
