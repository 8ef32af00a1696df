// The accept loop of the server: its listeners, and one connection loop per connection.
//
// The server listens on the loopback addresses only (internal/exposure), on the port of the
// command line (0: one the system chooses), prints "[INFO] Starting HTTP server on port N..."
// and "[INFO] Visit http://localhost:N/", and serves every accepted connection in a task of its
// own, requests one after another (`async::http::serve`, with request bodies capped at
// `exposure::kMaxRequestBodyBytes`), at most `async::http::process_connection_cap()` at once
// (one more is answered 503). A connection that fails ends alone; the accept loop ends only by
// raising.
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
