// The daemon's start-up and its main task group.
//
// `run_daemon` reads the command line, checks that the `server` executable exists, loads the
// model catalogue of the working and home directories, and then runs, in one task group for
// the life of the process, the process manager's serving loop, the HTTP server and one exit
// watcher per task. Each failure of the start-up or of the group is raised (the runtime prints
// its text and the process exits with status 1). SIGTERM or SIGINT cancels the group: each task
// server is sent SIGTERM and waited for, and `run_daemon` returns the signal's number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "async/async.h"
#include "cmd/daemon/handler.h"

namespace tavik::cmd::daemon {

// Prints "[INFO] Starting HTTP server on port <port>..." and "[INFO] Visit
// http://localhost:<port>/" with the port as given (through the handler's door), then listens on
// the loopback addresses at the port and serves each connection's requests with
// `handler.serve_request` for ever (internal/front_door/listen.h). Raises `InvalidAddr` before
// printing for a port outside 0 to 65535, and the `OSError` of a listener that cannot be opened.
async::Async<void> run_server(std::int32_t port, Handler& handler);

// `args` without the program name.
async::Async<std::optional<int>> run_daemon(std::vector<std::string> args);

}  // namespace tavik::cmd::daemon
