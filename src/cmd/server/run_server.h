// The accept loop of the server: its listeners, and one connection loop per connection.
//
// The server listens on the loopback addresses only, on the port of the command line (0: one
// the system chooses), prints "[INFO] Starting HTTP server on port N..." and "[INFO] Visit
// http://localhost:N/" with the port bound, and serves every accepted connection as the front
// door both executables share does (internal/front_door/listen.h): a task per connection,
// requests one after another, bodies and connections capped. A connection that fails ends
// alone; the accept loop ends only by raising.
#pragma once

#include <vector>

#include "async/async.h"
#include "async/socket/tcp_server.h"
#include "cmd/server/routes.h"

namespace tavik::cmd::server {

// Listens on `port` and serves for ever; raises `InvalidAddr` for a port outside 0 to 65535,
// the listener's `OSError`, or the failure that ends the accept loop.
async::Async<void> run_server(long long port, ServerContext context);

// Serves the connections of `listeners` with `routes` until cancelled or failed; closes them
// when it ends.
async::Async<void> serve_listeners(std::vector<async::socket::TcpServerPtr> listeners,
                                   std::shared_ptr<const Routes> routes);

}  // namespace tavik::cmd::server
