#include "async/http/run_server.h"

#include <sys/resource.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>

#include "async/task_group.h"

namespace async::http {

namespace {

// What the connections of all listeners hold together.
struct Slots {
  int served = 0;
  int refusing = 0;
};

// Counts one connection in `count` for as long as it lives.
struct Held {
  int& count;
  explicit Held(int& c) : count(c) { ++count; }
  ~Held() { --count; }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

}  // namespace

int connection_cap(std::uint64_t soft_limit) {
  const std::uint64_t quarter = soft_limit / 4;
  if (quarter < 1) return 1;
  if (quarter > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
    return std::numeric_limits<int>::max();
  }
  return static_cast<int>(quarter);
}

std::optional<int> process_connection_cap() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  return connection_cap(limit.rlim_cur);
}

Async<void> run_server(std::vector<socket::TcpServerPtr> listeners, RequestHandler handler,
                       ServerLimits limits, bool allow_failure,
                       std::optional<int> max_connections) {
  auto slots = std::make_shared<Slots>();
  socket::TcpServer::Handler per_connection = [handler = std::move(handler), limits, slots,
                                               cap = max_connections](socket::TcpPtr conn,
                                                                      socket::Addr) -> Async<void> {
    if (!cap || slots->served < *cap) {
      Held held(slots->served);
      co_await serve(std::move(conn), handler, limits);
      co_return;
    }
    // Ended unanswered by the accept loop, which closes what its handler leaves open.
    if (slots->refusing >= kMaxRefusing) co_return;
    Held held(slots->refusing);
    ServerConnection connection(conn, {}, limits);
    co_await connection.refuse(503, "Service Unavailable");
  };
  std::optional<int> per_listener;
  if (max_connections) {
    if (*max_connections < 0) std::abort();
    per_listener = *max_connections > std::numeric_limits<int>::max() - kMaxRefusing
                       ? std::numeric_limits<int>::max()
                       : *max_connections + kMaxRefusing;
  }
  co_await with_task_group<void>([&](TaskGroup<void>& group) -> Async<void> {
    // A caller cancelled before this body started has stopped the group: no accept loop may be
    // spawned into it, and none will close the listeners.
    if (group.state() != GroupState::Running) {
      for (const socket::TcpServerPtr& listener : listeners) listener->close();
      co_return;
    }
    for (const socket::TcpServerPtr& listener : listeners) {
      group.spawn_bg([listener, &per_connection, allow_failure, per_listener]() {
        return listener->run_forever(per_connection, allow_failure, per_listener);
      });
    }
    co_return;
  });
}

}  // namespace async::http
