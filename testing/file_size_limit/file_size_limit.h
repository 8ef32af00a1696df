// Runs a piece of a test in a child process whose files cannot grow beyond a size, so that a
// write fails part-way (EFBIG) the way a full disk makes it fail. Permission bits would not
// do: the tests also run as root, which they do not stop.
//
// The child is forked from the test process, so the body must not need threads the parent had
// running (start its own event loop). SIGXFSZ is ignored in the child, so the write fails
// instead of killing it. The body's value becomes the child's exit status; a child that dies
// otherwise gives -1 - the signal number.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace tavik_testing {

inline int run_with_file_size_limit(rlim_t max_bytes, const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{max_bytes, max_bytes};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
    int code = 126;
    try {
      code = body();
    } catch (...) {
      code = 127;
    }
    std::fflush(nullptr);
    // No exit handlers: they belong to the test program in the parent.
    ::_exit(code);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) std::abort();
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1 - WTERMSIG(status);
}

}  // namespace tavik_testing
