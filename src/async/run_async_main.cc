/*
 * Rethrows the error to learn its type, prints its text as a line on standard output and exits
 * with status 1; core::Error is tried first to use its own text form.
 */
#include "async/run_async_main.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/error.h"

namespace async::detail {

void exit_with_error(const std::exception_ptr& error) {
  std::string text;
  try {
    std::rethrow_exception(error);
  } catch (const core::Error& e) {
    text = e.to_string();
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "unknown error";
  }
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  std::exit(1);
}

}  // namespace async::detail
