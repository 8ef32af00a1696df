// `run_server`: one accept loop over several listeners (a service on both loopback addresses,
// say) whose connections each run the keep-alive loop `serve`.
#pragma once

#include <optional>
#include <vector>

#include "async/http/server_connection.h"
#include "async/socket/tcp_server.h"

namespace async::http {

// Accepts connections on every listener and serves each with `serve`(connection, handler,
// limits), a task per connection. With `allow_failure` a failing connection ends alone (the
// others and the listeners go on); `max_connections`, when given, bounds the simultaneous
// connections of each listener. Returns only by raising; every listener is closed then.
Async<void> run_server(std::vector<socket::TcpServerPtr> listeners, RequestHandler handler,
                       ServerLimits limits = {}, bool allow_failure = true,
                       std::optional<int> max_connections = std::nullopt);

}  // namespace async::http
