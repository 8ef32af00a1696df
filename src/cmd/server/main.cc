// The `server` executable: one agent for one working directory, behind HTTP on loopback.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "async/async.h"
#include "async/run_async_main.h"
#include "async/signals.h"
#include "async/tls/openssl.h"
#include "cmd/server/server.h"
#include "internal/pino/console_writer.h"

int main(int argc, char** argv) {
  // The server lives only as long as the process that started it (the daemon, a shell). A
  // parent that died before this line left us to init already: act on it as the signal would.
  // The signal comes when the thread that started us ends, not the whole parent: the daemon
  // starts us from a worker thread of its runtime, which lives as long as the daemon's loop.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() == 1) ::raise(SIGTERM);

  // Before anything is read: a machine without a usable TLS library stops here with its line.
  async::tls::openssl::init_tls();

  const std::vector<std::string> args(argv + 1, argv + argc);
  // Asked to stop, the server cancels everything it runs and lets the clean-up finish: the
  // commands' and jobs' process groups are ended, the files it writes stay whole.
  std::optional<int> stopped_by;
  async::run_async_main([&args, &stopped_by]() -> async::Async<void> {
    try {
      stopped_by = co_await async::cancel_on_signal(
          {SIGTERM, SIGINT}, [&args]() { return tavik::cmd::server::server_main(args); });
    } catch (...) {
      // The error's line comes after every progress line printed so far.
      tavik::internal::pino::flush_console();
      throw;
    }
  });
  tavik::internal::pino::flush_console();
  return stopped_by ? 128 + *stopped_by : 0;
}
