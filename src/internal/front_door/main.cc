/*
 * Runs a given coroutine as the process's main one and turns its optional signal number into the
 * exit status, flushing the console whether the coroutine returns or throws.
 */
#include "internal/front_door/main.h"

#include <utility>

#include "async/run_async_main.h"
#include "async/tls/openssl.h"
#include "internal/os/os.h"
#include "internal/pino/console_writer.h"

namespace tavik::internal::front_door {

int run_main(MainBody body) {
  async::tls::openssl::init_tls();
  const std::vector<std::string>& argv = os::args();
  // An empty argv has no program name to skip, and stepping past its end would be undefined.
  std::vector<std::string> args(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
  std::optional<int> stopped_by;
  async::run_async_main([&body, &args, &stopped_by]() -> async::Async<void> {
    try {
      stopped_by = co_await body(std::move(args));
    } catch (...) {
      // The error's line comes after every progress line printed so far.
      pino::flush_console();
      throw;
    }
  });
  pino::flush_console();
  // A body stopped by signal 15 gives 143.
  return stopped_by ? 128 + *stopped_by : 0;
}

}  // namespace tavik::internal::front_door
