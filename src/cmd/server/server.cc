/*
 * Turns the arguments into settings, sets up the log broadcast, logger and message queue, builds
 * `Tavik` with that logger, then runs the message pump, the process manager and the accept loop in
 * one task group. The tasks share these objects by reference: they are locals of this coroutine,
 * which awaits the group and so outlives its tasks.
 */
#include "cmd/server/server.h"

#include <utility>

#include "async/task_group.h"
#include "cmd/server/command_line.h"
#include "cmd/server/event_stream.h"
#include "cmd/server/progress.h"
#include "cmd/server/pump.h"
#include "cmd/server/routes.h"
#include "cmd/server/run_server.h"
#include "internal/os/os.h"
#include "internal/pino/console_writer.h"
#include "internal/pino/logger.h"
#include "internal/pino/transport.h"
#include "tavik/tavik.h"

namespace tavik::cmd::server {

namespace pino = internal::pino;

async::Async<void> server_main(std::vector<std::string> args) {
  const CommandLine command_line = parse_command_line(args, internal::os::cwd());
  if (command_line.unknown) {
    // An unknown argument is only reported: start-up goes on with the settings that were parsed.
    pino::write_console_line(unknown_argument_line(*command_line.unknown) + "\n");
  }
  const Settings& settings = command_line.settings;
  print_line("[INFO] Serving static files from: " + settings.static_root);

  LogBroadcast log;
  pino::Logger logger =
      pino::logger("server", pino::Transport::callback(log_sink(log)), settings.level);
  MessageQueue messages;
  Tavik tavik = co_await Tavik::new_(logger, settings.model);

  co_await async::with_task_group<void>([&](async::TaskGroup<void>& group) -> async::Async<void> {
    group.spawn_bg([&]() { return message_pump(messages, tavik, logger); },
                   /*no_wait=*/false, /*allow_failure=*/true);
    group.spawn_bg([&]() { return tavik.processes->start(); });
    co_await run_server(settings.port, ServerContext{settings.static_root, &log, &messages});
  });
}

}  // namespace tavik::cmd::server
