// Thin wrappers over descriptor system calls: pipes, close, close-on-exec and blocking mode.
//
// Each raises `OSError` with the caller's context when the call fails with errno set (a failure
// without errno counts as success). Pipes are made close-on-exec atomically, because worker
// threads spawn children at any moment and must never pass them a descriptor by accident. The
// mode setters change a flag only when it does not yet have the wanted value, so calling them
// on a descriptor already in that mode costs no second system call.
#pragma once

#include <string>

namespace async::internal::fd_util {

struct PipeEnds {
  int read_end;
  int write_end;
};

// A new pipe; both ends close-on-exec and blocking.
PipeEnds pipe(const std::string& context);

void close(int fd, const std::string& context);
void set_cloexec(int fd, const std::string& context);
void set_nonblocking(int fd, const std::string& context);
void set_blocking(int fd, const std::string& context);

// Whether O_NONBLOCK is set; raises on a failed fcntl.
bool fd_is_nonblocking(int fd, const std::string& context);

}  // namespace async::internal::fd_util
