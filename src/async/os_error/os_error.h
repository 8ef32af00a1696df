// `OSError`: the error of every failed system call, with its errno and a context text naming
// the operation ("@fs.open()", "poll_register" ...).
//
// Text form: "OSError(" + quoted(context + ": " + strerror(errno)) + ")", the system message
// decoded leniently as UTF-8. JSON form: the qualified name. A call that fails without setting
// errno counts as a success everywhere in the runtime, which is why `check_errno` tests errno
// and not the call's result.
#pragma once

#include <string>

#include "core/error.h"

namespace async::os_error {

class OSError : public core::Error {
 public:
  OSError(int errnum, std::string context) : errnum_(errnum), context_(std::move(context)) {}

  // The errno value.
  int errnum() const { return errnum_; }
  const std::string& context() const { return context_; }

  bool is_ENOENT() const;
  bool is_EINTR() const;

  std::string qualified_name() const override;
  std::string to_string() const override;
  // The text form.
  std::string output() const { return to_string(); }

 private:
  int errnum_;
  std::string context_;
};

// The system's message for an errno value, as UTF-8 (malformed bytes replaced).
std::string errno_to_string(int errnum);

// Raises `OSError` with the current errno and the context when errno is non-zero.
void check_errno(const std::string& context);

// The current errno is EAGAIN (EWOULDBLOCK) or EINPROGRESS.
bool is_nonblocking_io_error();

}  // namespace async::os_error

namespace async {
using os_error::OSError;
}  // namespace async
