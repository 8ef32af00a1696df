#include "cmd/daemon/run.h"

#include <signal.h>

#include <memory>
#include <optional>
#include <utility>

#include "async/signals.h"
#include "async/task_group.h"
#include "cmd/daemon/command_line.h"
#include "cmd/daemon/daemon.h"
#include "cmd/daemon/fail.h"
#include "internal/front_door/listen.h"
#include "internal/fsx/fsx.h"
#include "internal/os/os.h"
#include "internal/pino/logger.h"
#include "internal/pino/transport.h"
#include "internal/rand/rand.h"
#include "internal/uuid/uuid.h"
#include "model/loader.h"

namespace tavik::cmd::daemon {

async::Async<void> run_server(std::int32_t port, Handler& handler) {
  std::vector<async::socket::TcpServerPtr> listeners =
      internal::front_door::listen(handler.door(), port);
  handler.own_port = listeners.front()->addr().port();
  co_await internal::front_door::serve(
      std::move(listeners),
      [&handler](async::http::ServerConnection& conn, async::http::Request& request) {
        return handler.serve_request(conn, request);
      });
}

async::Async<std::optional<int>> run_daemon(std::vector<std::string> args) {
  const Settings settings = parse_command_line(args, internal::os::cwd());
  if (!co_await internal::fsx::exists(settings.exec_path)) {
    DAEMON_FAIL("Exec path does not exist: " + settings.exec_path);
  }
  // The catalogue takes a logger; nothing of the daemon's own is logged through it.
  internal::pino::Logger logger =
      internal::pino::logger("daemon", internal::pino::Transport::console());
  const std::string home = internal::os::home();
  const std::string cwd = internal::os::cwd();
  model::Loader loader = co_await model::Loader::new_(home, cwd, logger);
  auto uuid_source = std::make_shared<internal::uuid::RandSource>(internal::rand::chacha8());
  Daemon daemon(std::move(loader), std::move(uuid_source), internal::os::cwd());
  // Asked to stop, the daemon cancels everything it runs: the serving loop of the process
  // manager then ends each task server (SIGTERM) and waits for it, and the daemon exits.
  co_return co_await async::cancel_on_signal({SIGTERM, SIGINT}, [&]() -> async::Async<void> {
    co_await async::with_task_group<void>([&](async::TaskGroup<void>& group) -> async::Async<void> {
      group.spawn_bg([&daemon]() { return daemon.start(); });
      Handler handler(daemon, settings.serve_directory, settings.exec_path, group);
      co_await run_server(settings.port, handler);
    });
  });
}

}  // namespace tavik::cmd::daemon
