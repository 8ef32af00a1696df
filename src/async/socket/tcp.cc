/*
 * Opens TCP connections and carries their bytes over event-loop handles. A connect by host name
 * resolves the name, then runs one or two phases of staggered single-address connects inside a
 * task group; the attempts share one record that holds the winner and the first failure. A raw
 * descriptor is closed by hand until a handle takes it over, and from then on through the handle.
 * Reads and writes pass straight to the handle helpers, while the watch for the peer's end works
 * on a duplicate descriptor that must be closed along with the main one.
 */
#include "async/socket/tcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <variant>

#include "async/internal/event_loop/event_loop.h"
#include "async/internal/event_loop/jobs.h"
#include "async/internal/fd_util/fd_util.h"
#include "async/internal/io_handle/io_handle.h"
#include "async/os_error/os_error.h"
#include "async/socket/resolve_hostname_error.h"
#include "async/task_group.h"

namespace async::socket {

namespace el = internal::event_loop;

int make_tcp_socket(int family, const std::string& context) {
  errno = 0;
  int fd =
      ::socket(family == 6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    os_error::check_errno(context);
    return fd;
  }
  internal::fd_util::set_cloexec(fd, context);
  internal::fd_util::set_nonblocking(fd, context);
  return fd;
}

// A non-zero result with errno still 0 counts as success, which is why errno is cleared first.
bool disable_nagle(int fd) {
  int one = 1;
  errno = 0;
  return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0 || errno == 0;
}

Async<TcpPtr> Tcp::connect(Addr addr) {
  const std::string context = "@socket.Tcp::connect()";
  int family = addr.family();
  int fd = make_tcp_socket(family, context);
  if (!disable_nagle(fd)) {
    // Saved before the close, which may overwrite errno. No handle owns the descriptor yet, so it
    // is closed directly.
    int err = errno;
    internal::fd_util::close(fd, context);
    throw OSError(err, "@socket.Tcp::connect(): set TCP_NODELAY");
  }
  el::IOHandlePtr handle = el::IOHandle::from_fd(fd, el::FileKind::Socket);
  try {
    co_await internal::io_handle::connect(*handle, addr.bytes(), context);
  } catch (...) {
    // Cancellation passes through here as well as connect errors, so an abandoned attempt leaves
    // no descriptor behind.
    handle->close();
    throw;
  }
  co_return std::make_shared<Tcp>(family, std::move(handle));
}

namespace {

// The entry's address with the port; none for a family other than IPv4 and IPv6.
std::optional<Addr> addrinfo_to_addr(const addrinfo* entry, int port) {
  if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
    sockaddr_in sin;
    std::memcpy(&sin, entry->ai_addr, sizeof sin);
    return Addr::ipv4(ntohl(sin.sin_addr.s_addr), static_cast<std::uint16_t>(port));
  }
  if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
    sockaddr_in6 sin6;
    std::memcpy(&sin6, entry->ai_addr, sizeof sin6);
    std::array<std::uint8_t, 16> bytes;
    std::memcpy(bytes.data(), &sin6.sin6_addr, 16);
    return Addr::ipv6(bytes, static_cast<std::uint16_t>(port));
  }
  // An entry whose address is too short for its family ends here too.
  return std::nullopt;
}

// Shared by all attempts of a call, across both phases, so a failure in the first phase is still
// known after the second.
struct Attempts {
  TcpPtr result;
  std::exception_ptr first_error;
};

// One phase: every entry of the wanted families, attempts started `kAttemptStaggerMs` apart.
Async<void> connect_with_protocol(const addrinfo* list, int port, int p, Attempts& cells) {
  co_await with_task_group<void>([&](TaskGroup<void>& group) -> Async<void> {
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
      std::optional<Addr> addr = addrinfo_to_addr(entry, port);
      if (!addr) continue;
      bool v6 = addr->family() == 6;
      // 0 and 2 skip IPv6, 1 and 3 skip IPv4, and 4 skips nothing. A skipped entry costs no pause.
      if (((p == 0 || p == 2) && v6) || ((p == 1 || p == 3) && !v6)) continue;
      TaskGroup<void>* g = &group;
      Attempts* c = &cells;
      group.spawn_bg(
          [g, c, a = *addr]() -> Async<void> {
            try {
              TcpPtr tcp = co_await Tcp::connect(a);
              // Another attempt may have won before this one was stopped; the late socket is then
              // closed here, since nobody else holds it.
              if (c->result) {
                tcp->close();
              } else {
                c->result = std::move(tcp);
                g->return_immediately();
              }
            } catch (const Cancelled&) {
              // Kept out of `first_error`, so a stopped attempt is not reported as the reason the
              // connect failed.
              throw;
            } catch (...) {
              if (!c->first_error) c->first_error = std::current_exception();
              throw;
            }
          },
          /*no_wait=*/false, /*allow_failure=*/true);
      // A failed attempt does not shorten the pause: three usable addresses start at about 0, 250
      // and 500 ms even if the first is refused at once.
      co_await el::sleep(Tcp::kAttemptStaggerMs);
    }
  });
}

}  // namespace

Async<TcpPtr> Tcp::connect_to_host(std::string host, int port, IpPreference preference) {
  std::variant<el::AddrInfoList, std::string> resolved =
      co_await el::getaddrinfo(host, "@socket.Tcp::connect_to_host()");
  if (auto* message = std::get_if<std::string>(&resolved)) throw ResolveHostnameError(*message);
  const el::AddrInfoList& list = std::get<el::AddrInfoList>(resolved);
  Attempts cells;
  int p = static_cast<int>(preference);
  // Phases run one after the other: the second family is tried only once the first has ended
  // without a connection.
  if (p == 2) {
    co_await connect_with_protocol(list.get(), port, 0, cells);
    if (!cells.result) co_await connect_with_protocol(list.get(), port, 1, cells);
  } else if (p == 3) {
    co_await connect_with_protocol(list.get(), port, 1, cells);
    if (!cells.result) co_await connect_with_protocol(list.get(), port, 0, cells);
  } else {
    co_await connect_with_protocol(list.get(), port, p, cells);
  }
  if (cells.result) co_return std::move(cells.result);
  if (cells.first_error) std::rethrow_exception(cells.first_error);
  if (preference == IpPreference::V6Only) throw ResolveHostnameError("No available IPv6 address");
  if (preference == IpPreference::V4Only) throw ResolveHostnameError("No available IPv4 address");
  throw ResolveHostnameError("No available address");
}

Tcp::~Tcp() {
  // After the loop ended its clean-up has closed every attached descriptor already.
  if (!el::has_current_loop()) return;
  // The -1 checks skip what an explicit `close` already released, as a second close would abort.
  if (watch_ && watch_->fd() != -1) watch_->close();
  if (handle_ && handle_->fd() != -1) handle_->close();
}

void Tcp::close() {
  // `watch_` is closed but not reset, so a `wait_peer_end` in progress keeps a valid reference and
  // its loop ends on the -1.
  if (watch_ && watch_->fd() != -1) watch_->close();
  handle_->close();
}

void Tcp::shutdown_write() {
  if (handle_->fd() != -1) ::shutdown(handle_->fd(), SHUT_WR);
}

Async<bool> Tcp::wait_peer_end() {
  if (handle_->fd() == -1) co_return false;
  if (!watch_) {
    // A second descriptor of the same socket has readiness of its own, so watching it never
    // competes with the reader of the connection.
    int fd = ::fcntl(handle_->fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) throw OSError(errno, "@socket.Tcp::wait_peer_end()");
    watch_ = el::IOHandle::from_fd(fd, el::FileKind::Socket);
  }
  el::IOHandle& watch = *watch_;
  while (watch.fd() != -1) {
    // Each round keeps the order prepare, probe, wait, because an event arriving after the probe
    // must still be noticed by `wait_read`.
    watch.prepare_read();
    char byte;
    errno = 0;
    // Peeking leaves the byte for the real reader. A result of 0 is the peer's end, and 1 means
    // unread data, so the loop waits on.
    ssize_t n = ::recv(watch.fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) co_return true;
    if (n < 0 && errno == EINTR) continue;
    // Any other error, such as ECONNRESET, means a broken connection and counts as the end.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) co_return true;
    // Readiness is reported on changes only: with nothing pending the next event is the end or
    // new bytes; with bytes pending it is more bytes (or the end behind them).
    co_await watch.wait_read();
  }
  co_return false;
}

// The returned task works on the caller's memory, so the span must stay valid until it finishes;
// the same holds for both writes.
Async<std::size_t> Tcp::_direct_read(std::span<char> into) {
  return internal::io_handle::read(*handle_, into, "@socket.Tcp::read()");
}

Async<std::size_t> Tcp::write_once(std::string_view bytes) {
  return internal::io_handle::write(*handle_, bytes, "@socket.Tcp::write()");
}

Async<std::size_t> Tcp::write_once_vectored(std::span<const std::string_view> pieces) {
  return internal::io_handle::write_vectored(*handle_, pieces, "@socket.Tcp::write()");
}

}  // namespace async::socket
