// The start of both executables' HTTP service: the loopback listeners with their two start
// lines, and the accept loop that serves every connection.
//
// `listen` opens the listeners on both loopback addresses at the port (0: one the system
// chooses; internal/exposure.h) and prints "[INFO] Starting HTTP server on port <port>..." and
// "[INFO] Visit http://localhost:<port>/", before or after opening them as the door says (and
// so with the port as configured or as bound). It raises `InvalidAddr` for a port outside 0 to
// 65535 before anything is printed, and the `OSError` of a listener that cannot be opened.
//
// `serve` then runs the connections of the listeners, each in a task of its own with its
// requests one after another, request bodies capped at `exposure::kMaxRequestBodyBytes`, and at
// most `async::http::process_connection_cap()` connections at once (one more is answered 503),
// so that held connections cannot starve the work itself. A connection that fails ends alone;
// `serve` ends only by raising, with every listener closed.
#pragma once

#include <vector>

#include "async/async.h"
#include "async/http/server_connection.h"
#include "async/socket/tcp_server.h"
#include "internal/front_door/door.h"

namespace tavik::internal::front_door {

// The limits of every connection: `async::http::ServerLimits`' own, bodies capped as above.
async::http::ServerLimits limits();

// The listeners on `port`, the first of which is bound as the service's port.
std::vector<async::socket::TcpServerPtr> listen(const Door& door, long long port);

async::Async<void> serve(std::vector<async::socket::TcpServerPtr> listeners,
                         async::http::RequestHandler handler);

}  // namespace tavik::internal::front_door
