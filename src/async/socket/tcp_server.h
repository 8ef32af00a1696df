// `TcpServer`: a listening TCP socket and its accept loop.
//
// `TcpServer::create` binds and listens (backlog 128, no address-reuse option, so a port still
// held fails with EADDRINUSE); on the IPv6 wildcard "::" the `dual_stack` flag decides whether
// IPv4 clients are accepted too. `run_forever` accepts connections and runs each in a task of
// its own inside one task group; a finished task releases its permit (with `max_connections`)
// and closes its connection unless the handler already did. A failing connection task ends
// only its connection when failures are allowed: nothing logs or counts it. The loop ends only by a
// failure it cannot go on from, by a connection failure while failures are not allowed, or by
// cancellation; the group's connections are then cancelled and closed, the server is closed and
// the error is raised.
//
// An accept that fails for a reason of one connection (the peer gave up, ECONNABORTED, and the
// like; or the set-up of the accepted socket failed) or for lack of descriptors or memory (EMFILE,
// ENFILE, ENOBUFS, ENOMEM) does not end the loop: it tries again, after a pause that doubles up to
// `kAcceptBackoffMaxMs` while descriptors stay exhausted, so a full descriptor table neither ends
// the server nor spins the loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "async/internal/event_loop/io_handle.h"
#include "async/socket/addr.h"
#include "async/socket/tcp.h"

namespace async::socket {

class TcpServer;
using TcpServerPtr = std::shared_ptr<TcpServer>;

class TcpServer {
 public:
  static constexpr int kBacklog = 128;
  // First pause after an accept failed for lack of resources; it doubles up to the maximum.
  static constexpr int kAcceptBackoffInitialMs = 5;
  // Long enough that an exhausted table costs nothing, short enough to recover promptly.
  static constexpr int kAcceptBackoffMaxMs = 1000;

  using Handler = std::function<Async<void>(TcpPtr, Addr)>;

  TcpServer(int family, internal::event_loop::IOHandlePtr handle)
      : family_(family), handle_(std::move(handle)) {}

  // Raises `OSError` with "@socket.TcpServer::new()"; no descriptor stays open on failure.
  static TcpServerPtr create(const Addr& addr, bool dual_stack);

  // The bound address (a server on port 0 learns its port); aborts when getsockname fails.
  Addr addr() const;

  // One connection and its peer; raises `OSError` ("@socket.TcpServer::accept").
  Async<std::pair<TcpPtr, Addr>> accept();

  // The accept loop; returns only by raising. A negative `max_connections` aborts.
  Async<void> run_forever(Handler handler, bool allow_failure,
                          std::optional<int> max_connections = std::nullopt);

  // Detaches and closes; a failure of the close is ignored.
  void close();

  int family() const { return family_; }

 private:
  int family_;
  internal::event_loop::IOHandlePtr handle_;
};

// The descriptor's bound address; aborts when getsockname fails.
Addr getsockname(int fd, int family);

}  // namespace async::socket
