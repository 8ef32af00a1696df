// error_text_of for coroutine bodies: what a body awaited inside a running loop raised, as one
// comparable text.
#pragma once

#include <exception>
#include <string>

#include "async/async.h"
#include "testing/errors/error_text.h"

namespace tavik_testing {

// "ok" when the Async that `body` returns completes, else the error_text of what it raises.
// A Cancelled raised by the body becomes its text too, so a body that may be cancelled from
// outside is not for this helper.
template <class F>
async::Async<std::string> async_error_text_of(F body) {
  std::exception_ptr error;
  try {
    co_await body();
  } catch (...) {
    error = std::current_exception();
  }
  co_return error_text(error);
}

}  // namespace tavik_testing
