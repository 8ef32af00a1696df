// The OSError that a test body raises inside a real loop, as one comparable value.
#pragma once

#include <string>
#include <utility>

#include "async/internal/coroutine/async.h"
#include "async/os_error/os_error.h"
#include "testing/runtime/loop_check.h"

namespace tavik_testing {

// {errno, text} of the OSError that `body` (a callable returning Async<void>) raises in a new
// loop; {0, "no error"} when it raises none.
template <class F>
std::pair<int, std::string> os_error_of(F body) {
  std::pair<int, std::string> got{0, "no error"};
  run_loop([&]() -> async::internal::coroutine::Async<void> {
    try {
      co_await body();
    } catch (const async::os_error::OSError& e) {
      got = {e.errnum(), e.to_string()};
    }
  });
  return got;
}

}  // namespace tavik_testing
