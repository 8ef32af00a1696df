/*
 * Renders an errno value and its context as text, and turns the current errno into an exception or
 * a yes-or-no answer. `check_errno` and `is_nonblocking_io_error` read the thread's errno, so they
 * must run before another call can overwrite it.
 */
#include "async/os_error/os_error.h"

#include <cerrno>
#include <cstring>

#include "core/utf8.h"

namespace async::os_error {

bool OSError::is_ENOENT() const {
  return errnum_ == ENOENT;
}

bool OSError::is_EINTR() const {
  return errnum_ == EINTR;
}

std::string OSError::qualified_name() const {
  return "tarrowlang/async/os_error.OSError.OSError";
}

std::string OSError::to_string() const {
  return "OSError(" + core::quoted(context_ + ": " + errno_to_string(errnum_)) + ")";
}

std::string errno_to_string(int errnum) {
  char buffer[256];
  // The GNU strerror_r returns a pointer that may or may not be the buffer.
  const char* message = strerror_r(errnum, buffer, sizeof buffer);
  return core::utf8::decode_lenient(message);
}

void check_errno(const std::string& context) {
  // Read once, so the test and the error agree on the value.
  int errnum = errno;
  if (errnum != 0) throw OSError(errnum, context);
}

bool is_nonblocking_io_error() {
  int errnum = errno;
  return errnum == EAGAIN || errnum == EWOULDBLOCK || errnum == EINPROGRESS;
}

}  // namespace async::os_error
