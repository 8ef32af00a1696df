// Serving HTTP to the local machine: listeners on the loopback addresses and one accept loop
// over them whose connections each run the keep-alive loop `serve`.
//
// Nothing here listens beyond loopback: programs that serve only their own user's browser and
// processes have no business accepting connections from the network, and a listener on a
// wildcard address would hand every host on it the same API.
#pragma once

#include <optional>
#include <vector>

#include "async/http/server_connection.h"
#include "async/socket/tcp_server.h"

namespace async::http {

// Listeners on 127.0.0.1 and on ::1 at `port`, the IPv4 one first. On a host without IPv6 the
// list holds the IPv4 one alone. With port 0 the system chooses the IPv4 port and the IPv6
// listener takes the same. Raises the `OSError` of the first listener that cannot be opened
// (nothing stays open then).
std::vector<socket::TcpServerPtr> listen_loopback(int port);

// Accepts connections on every listener and serves each with `serve`(connection, handler,
// limits), a task per connection. With `allow_failure` a failing connection ends alone (the
// others and the listeners go on); `max_connections`, when given, bounds the simultaneous
// connections of each listener. Returns only by raising; every listener is closed then.
Async<void> run_server(std::vector<socket::TcpServerPtr> listeners, RequestHandler handler,
                       ServerLimits limits = {}, bool allow_failure = true,
                       std::optional<int> max_connections = std::nullopt);

}  // namespace async::http
