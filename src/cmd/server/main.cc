// The `server` executable: one agent for one working directory, behind HTTP on loopback.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "async/async.h"
#include "async/signals.h"
#include "cmd/server/server.h"
#include "internal/front_door/main.h"

int main() {
  // The server lives only as long as the process that started it (the daemon, a shell). A
  // parent that died before this line left us to init already: act on it as the signal would.
  // The signal comes when the thread that started us ends, not the whole parent: the daemon
  // starts us from a worker thread of its runtime, which lives as long as the daemon's loop.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() == 1) ::raise(SIGTERM);
  return tavik::internal::front_door::run_main(
      [](std::vector<std::string> args) -> async::Async<std::optional<int>> {
        // Asked to stop, the server cancels everything it runs and lets the clean-up finish:
        // the commands' and jobs' process groups are ended, the files it writes stay whole.
        co_return co_await async::cancel_on_signal(
            {SIGTERM, SIGINT}, [&args]() { return tavik::cmd::server::server_main(args); });
      });
}
