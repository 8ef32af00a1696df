// The daemon: serves the browser page, starts one task server per project directory and
// relays the page's messages and event streams to them.
#include <optional>
#include <string>
#include <vector>

#include "async/async.h"
#include "async/run_async_main.h"
#include "async/tls/openssl.h"
#include "cmd/daemon/run.h"
#include "internal/os/os.h"
#include "internal/pino/console_writer.h"

int main() {
  // Loaded up front, as every program of ours does: a missing library is found at start.
  async::tls::openssl::init_tls();
  const std::vector<std::string>& argv = tavik::internal::os::args();
  std::vector<std::string> args(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
  std::optional<int> stopped_by;
  async::run_async_main([&args, &stopped_by]() -> async::Async<void> {
    try {
      stopped_by = co_await tavik::cmd::daemon::run_daemon(args);
    } catch (...) {
      // The error's line comes after every progress line printed so far.
      tavik::internal::pino::flush_console();
      throw;
    }
  });
  tavik::internal::pino::flush_console();
  // Stopped by a signal once everything has unwound: the status says which.
  return stopped_by ? 128 + *stopped_by : 0;
}
