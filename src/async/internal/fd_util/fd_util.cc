/*
 * Turns failed descriptor calls into exceptions. Each wrapper clears errno first, so a stale value
 * cannot pass for this call's error, and gives the result to a shared check. The flag functions
 * read the current flags before writing, so a change of one bit keeps the others.
 */
#include "async/internal/fd_util/fd_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "async/os_error/os_error.h"

namespace async::internal::fd_util {

namespace {

// Relies on errno as the system call left it, so nothing that could change it may run in between.
void check(int result, const std::string& context) {
  if (result < 0) os_error::check_errno(context);
}

int status_flags(int fd, const std::string& context) {
  int flags = ::fcntl(fd, F_GETFL);
  check(flags, context);
  return flags;
}

}  // namespace

PipeEnds pipe(const std::string& context) {
  int fds[2] = {-1, -1};
  errno = 0;
  check(::pipe2(fds, O_CLOEXEC), context);
  return {fds[0], fds[1]};
}

void close(int fd, const std::string& context) {
  errno = 0;
  check(::close(fd), context);
}

void set_cloexec(int fd, const std::string& context) {
  errno = 0;
  int flags = ::fcntl(fd, F_GETFD);
  check(flags, context);
  if (flags & FD_CLOEXEC) return;
  check(::fcntl(fd, F_SETFD, flags | FD_CLOEXEC), context);
}

void set_nonblocking(int fd, const std::string& context) {
  errno = 0;
  int flags = status_flags(fd, context);
  if (flags & O_NONBLOCK) return;
  check(::fcntl(fd, F_SETFL, flags | O_NONBLOCK), context);
}

void set_blocking(int fd, const std::string& context) {
  errno = 0;
  int flags = status_flags(fd, context);
  if (!(flags & O_NONBLOCK)) return;
  // Clears just the one bit: O_RDWR | O_NONBLOCK becomes O_RDWR.
  check(::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK), context);
}

bool fd_is_nonblocking(int fd, const std::string& context) {
  errno = 0;
  return (status_flags(fd, context) & O_NONBLOCK) != 0;
}

}  // namespace async::internal::fd_util
