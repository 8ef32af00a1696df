// The start-up of the server and its long-lived tasks.
//
// `server_main` reads the command line (`command_line.h`), prints the unknown-argument line
// when there is one and "[INFO] Serving static files from: " + the static root, creates the log
// broadcast, the logger that feeds it (tag "server", the chosen level, nothing written anywhere
// else) and the message queue, builds `Tavik`, and then runs three tasks in one task group until
// it is cancelled: the message pump (whose failure ends it alone), the process manager's serving
// loop and the accept loop (a failure of either ends the server with that error).
#pragma once

#include <string>
#include <vector>

#include "async/async.h"

namespace tavik::cmd::server {

// `args` are the arguments after the program name. Returns only when cancelled (raising
// `Cancelled`) or failed.
async::Async<void> server_main(std::vector<std::string> args);

}  // namespace tavik::cmd::server
