#include "async/socket/tcp_server.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "async/internal/coroutine/coroutine.h"
#include "async/internal/event_loop/event_loop.h"
#include "async/internal/fd_util/fd_util.h"
#include "async/internal/io_handle/io_handle.h"
#include "async/os_error/os_error.h"
#include "async/semaphore/semaphore.h"
#include "async/task_group.h"

namespace async::socket {

namespace el = internal::event_loop;

namespace {

constexpr const char* kNewContext = "@socket.TcpServer::new()";
constexpr const char* kAcceptContext = "@socket.TcpServer::accept";

// Failures that say nothing about the listening socket itself: one connection went wrong.
bool is_connection_error(int err) {
  switch (err) {
    case ECONNABORTED:
    case ECONNRESET:
    case EPROTO:
    case EPERM:
    case EINTR:
    case EAGAIN:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

bool is_resource_exhaustion(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

}  // namespace

TcpServerPtr TcpServer::create(const Addr& addr, bool dual_stack) {
  int family = addr.family();
  int fd = make_tcp_socket(family, kNewContext);
  // Connections this port served and closed first linger in TIME_WAIT for a minute; without
  // address reuse a restarted server could not listen again meanwhile. A port another socket
  // listens on still fails with EADDRINUSE.
  const int reuse = 1;
  errno = 0;
  bool ok = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) == 0 || errno == 0;
  if (ok && addr.is_ipv6_wildcard()) {
    int v6only = dual_stack ? 0 : 1;
    errno = 0;
    ok = ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only) == 0 || errno == 0;
  }
  if (ok) {
    errno = 0;
    ok = ::bind(fd, reinterpret_cast<const sockaddr*>(addr.bytes().data()),
                static_cast<socklen_t>(addr.bytes().size())) == 0 ||
         errno == 0;
  }
  if (ok) {
    errno = 0;
    ok = ::listen(fd, kBacklog) == 0 || errno == 0;
  }
  if (!ok) {
    int err = errno;
    internal::fd_util::close(fd, kNewContext);
    throw OSError(err, kNewContext);
  }
  return std::make_shared<TcpServer>(family, el::IOHandle::from_fd(fd, el::FileKind::Socket));
}

Addr getsockname(int fd, int family) {
  Addr out = Addr::empty(family);
  std::span<char> bytes = out.mutable_bytes();
  auto length = static_cast<socklen_t>(bytes.size());
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(bytes.data()), &length) != 0) std::abort();
  return out;
}

Addr TcpServer::addr() const {
  return getsockname(handle_->fd(), family_);
}

Async<std::pair<TcpPtr, Addr>> TcpServer::accept() {
  Addr peer = Addr::empty(family_);
  el::IOHandlePtr conn =
      co_await internal::io_handle::accept(*handle_, peer.mutable_bytes(), kAcceptContext);
  if (!disable_nagle(conn->fd())) {
    int err = errno;
    int fd = conn->detach_from_event_loop();
    internal::fd_util::close(fd, "@socket.TcpServer::accept()");
    throw OSError(err, "@socket.TcpServer::accept(): set TCP_NODELAY");
  }
  // accept4 made it close-on-exec and non-blocking; these only confirm it.
  internal::fd_util::set_cloexec(conn->fd(), "@socket.TcpServer::accept()");
  internal::fd_util::set_nonblocking(conn->fd(), "@socket.TcpServer::accept()");
  co_return std::make_pair(std::make_shared<Tcp>(family_, std::move(conn)), peer);
}

void TcpServer::close() {
  handle_->close();
}

Async<void> TcpServer::run_forever(Handler handler, bool allow_failure,
                                   std::optional<int> max_connections) {
  // The caller may have closed the server to end the loop.
  struct CloseOnExit {
    TcpServer& server;
    ~CloseOnExit() {
      if (server.handle_->fd() != -1) server.close();
    }
  } close_on_exit{*this};
  if (max_connections && *max_connections < 0) std::abort();
  std::optional<Semaphore> permits;
  if (max_connections) permits.emplace(*max_connections);
  Semaphore* sem = permits ? &*permits : nullptr;
  Handler* h = &handler;
  co_await with_task_group<void>([&](TaskGroup<void>& group) -> Async<void> {
    int backoff = 0;
    while (true) {
      std::optional<std::pair<TcpPtr, Addr>> accepted;
      int retry_errno = 0;
      try {
        accepted = co_await accept();
      } catch (const OSError& e) {
        // The set-up of one accepted connection failing (its context is not the accept's)
        // says nothing about the listener either.
        bool per_connection = e.context() != kAcceptContext || is_connection_error(e.errnum());
        if (!per_connection && !is_resource_exhaustion(e.errnum())) throw;
        retry_errno = e.errnum();
      }
      if (!accepted) {
        if (is_resource_exhaustion(retry_errno)) {
          backoff =
              backoff == 0 ? kAcceptBackoffInitialMs : std::min(backoff * 2, kAcceptBackoffMaxMs);
          co_await el::sleep(backoff);
        }
        continue;
      }
      backoff = 0;
      if (sem) {
        try {
          co_await sem->acquire();
        } catch (...) {
          // Stopped while waiting for a permit: no handler owns this connection yet.
          accepted->first->close();
          throw;
        }
      }
      group.spawn_bg(
          [h, sem, conn = std::move(accepted->first), peer = accepted->second]() -> Async<void> {
            struct Finish {
              Semaphore* sem;
              Tcp& conn;
              ~Finish() {
                if (sem) sem->release();
                // A handler may have closed it itself; closing again would be fatal.
                if (conn.is_open()) conn.close();
              }
            } finish{sem, *conn};
            co_await (*h)(conn, peer);
          },
          /*no_wait=*/false, allow_failure);
    }
  });
}

}  // namespace async::socket
