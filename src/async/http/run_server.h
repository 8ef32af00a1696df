// `run_server`: one accept loop over several listeners (a service on both loopback addresses,
// say) whose connections each run the keep-alive loop `serve`, and the cap on how many it
// serves at once.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "async/http/server_connection.h"
#include "async/socket/tcp_server.h"

namespace async::http {

// How many connections over the cap may be being refused at once; beyond that a further one is
// closed unanswered. Each refusal lingers at most `ServerLimits::linger_ms`, so a handful
// answers every client of a burst while holding few descriptors.
inline constexpr int kMaxRefusing = 16;

// Accepts connections on every listener and serves each with `serve`(connection, handler,
// limits), a task per connection. With `allow_failure` a failing connection ends alone (the
// others and the listeners go on).
//
// `max_connections`, when given, caps the connections served at once over all listeners
// together. A connection that arrives while that many are served is answered 503 "Service
// Unavailable" with "Connection: close" and closed, so a client learns at once that the
// service is busy rather than waiting in the listener's queue for as long as others hold their
// connections; the accept loop of each listener is bounded (its `max_connections`) to the cap
// and `kMaxRefusing`. Returns only by raising; every listener is closed then.
Async<void> run_server(std::vector<socket::TcpServerPtr> listeners, RequestHandler handler,
                       ServerLimits limits = {}, bool allow_failure = true,
                       std::optional<int> max_connections = std::nullopt);

// The cap on connections for a process whose soft descriptor limit is `soft_limit`: a quarter
// of it, at least 1 (and at most what an `int` holds). A served connection holds two
// descriptors (its socket and the watch of its peer) and a relayed one a third towards the
// task it reaches, so a quarter leaves at least another quarter for the work itself: files,
// child processes and their pipes, outgoing connections.
int connection_cap(std::uint64_t soft_limit);

// `connection_cap` of this process's soft RLIMIT_NOFILE now; none when it has no limit.
std::optional<int> process_connection_cap();

}  // namespace async::http
