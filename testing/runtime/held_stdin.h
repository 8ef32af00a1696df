// This process's standard input as a terminal nobody types into, for tests of what children
// read: while a `HeldStdin` lives, descriptor 0 is the read end of a pipe whose write end this
// object keeps open, so a child that shares the input and reads it waits until the object goes
// (which closes the pipe, so that such a child then ends). The old input comes back at the end.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tavik_testing {

class HeldStdin {
 public:
  HeldStdin() {
    int ends[2];
    saved_ = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (::pipe2(ends, O_CLOEXEC) != 0 || ::dup2(ends[0], 0) < 0) {
      std::perror("HeldStdin");
      std::abort();
    }
    ::close(ends[0]);
    writer_ = ends[1];
  }
  ~HeldStdin() {
    ::close(writer_);
    if (saved_ >= 0) {
      ::dup2(saved_, 0);
      ::close(saved_);
    } else {
      ::close(0);
    }
  }
  HeldStdin(const HeldStdin&) = delete;
  HeldStdin& operator=(const HeldStdin&) = delete;

 private:
  int saved_ = -1;
  int writer_ = -1;
};

}  // namespace tavik_testing
