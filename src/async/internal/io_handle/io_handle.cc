#include "async/internal/io_handle/io_handle.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "async/internal/coroutine/coroutine.h"
#include "async/internal/event_loop/event_loop.h"
#include "async/internal/event_loop/jobs.h"
#include "async/internal/event_loop/perform_job.h"
#include "async/internal/fd_util/file_kind.h"
#include "async/os_error/os_error.h"

namespace async::internal::io_handle {

namespace {

using event_loop::Poller;
using fd_util::FileKind;
using os_error::OSError;

// Reads and writes that name no file position use the descriptor's current one.
constexpr std::int64_t kCurrentPosition = -1;

bool would_block() {
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS;
}

// Character devices that the poller refuses (/dev/null and the like) never block, so they go
// through worker jobs like regular files. Registering the direction is what finds that out.
bool waits_on_loop(IOHandle& handle, int direction) {
  if (!fd_util::can_poll(handle.kind())) return false;
  if (handle.kind() != FileKind::CharDevice) return true;
  direction == 1 ? handle.prepare_read() : handle.prepare_write();
  return !handle.always_ready();
}

// The count of a call that returned a negative result: errno set raises, errno 0 is success.
std::size_t checked(long n, const std::string& context) {
  if (n >= 0) return static_cast<std::size_t>(n);
  if (errno != 0) throw OSError(errno, context);
  return 0;
}

// One attempt of `call` (a read or write system call) at once, and where it would block, one
// more once the handle is ready in that direction.
template <typename Call>
Async<std::size_t> transfer(IOHandle& handle, int direction, Call call,
                            const std::string& context) {
  direction == 1 ? handle.prepare_read() : handle.prepare_write();
  errno = 0;
  long n = call();
  if (n >= 0) {
    co_await coroutine::pause();
    co_return static_cast<std::size_t>(n);
  }
  if (!would_block()) co_return checked(n, context);
  co_await (direction == 1 ? handle.wait_read() : handle.wait_write());
  errno = 0;
  n = call();
  co_return checked(n, context);
}

}  // namespace

Async<std::size_t> read(IOHandle& handle, std::span<char> into, std::string context) {
  if (!waits_on_loop(handle, 1)) {
    auto job = std::make_shared<event_loop::ReadJob>(handle.fd(),
                                                     reinterpret_cast<std::uint8_t*>(into.data()),
                                                     0, into.size(), kCurrentPosition);
    co_return static_cast<std::size_t>(co_await event_loop::perform_job_in_worker(job, context));
  }
  co_return co_await transfer(
      handle, 1, [&] { return ::read(handle.fd(), into.data(), into.size()); }, context);
}

Async<std::size_t> write(IOHandle& handle, std::string_view bytes, std::string context) {
  if (!waits_on_loop(handle, 2)) {
    auto job = std::make_shared<event_loop::WriteJob>(
        handle.fd(), reinterpret_cast<const std::uint8_t*>(bytes.data()), 0, bytes.size(),
        kCurrentPosition);
    co_return static_cast<std::size_t>(co_await event_loop::perform_job_in_worker(job, context));
  }
  co_return co_await transfer(
      handle, 2, [&] { return ::write(handle.fd(), bytes.data(), bytes.size()); }, context);
}

Async<std::size_t> write_vectored(IOHandle& handle, std::span<const std::string_view> pieces,
                                  std::string context) {
  if (!waits_on_loop(handle, 2)) {
    for (std::string_view piece : pieces) {
      if (!piece.empty()) co_return co_await write(handle, piece, std::move(context));
    }
    co_return 0;
  }
  iovec vectors[kMaxPieces];
  int count = 0;
  for (std::string_view piece : pieces) {
    if (piece.empty()) continue;
    if (count == static_cast<int>(kMaxPieces)) break;
    vectors[count].iov_base = const_cast<char*>(piece.data());
    vectors[count].iov_len = piece.size();
    ++count;
  }
  if (count == 0) co_return 0;
  co_return co_await transfer(
      handle, 2, [&] { return ::writev(handle.fd(), vectors, count); }, context);
}

Async<void> connect(IOHandle& handle, std::string_view address, std::string context) {
  handle.prepare_write();
  errno = 0;
  int rc = ::connect(handle.fd(), reinterpret_cast<const sockaddr*>(address.data()),
                     static_cast<socklen_t>(address.size()));
  if (rc == 0) co_return;
  if (!would_block()) {
    if (errno != 0) throw OSError(errno, context);
    co_return;
  }
  co_await handle.wait_write();
  int pending = 0;
  socklen_t length = sizeof pending;
  errno = 0;
  if (::getsockopt(handle.fd(), SOL_SOCKET, SO_ERROR, &pending, &length) < 0) {
    if (errno != 0) throw OSError(errno, context);
    co_return;
  }
  if (pending != 0) throw OSError(pending, context);
}

Async<IOHandlePtr> accept(IOHandle& handle, std::span<char> address, std::string context) {
  handle.prepare_read();
  // The family field (16 bits, native order, at the start on this system) says which address
  // the caller expects; the length never exceeds the caller's buffer.
  sa_family_t family = AF_UNSPEC;
  if (address.size() >= sizeof family) std::memcpy(&family, address.data(), sizeof family);
  socklen_t want = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  auto* peer = reinterpret_cast<sockaddr*>(address.data());
  auto accept_once = [&]() {
    socklen_t length = std::min<socklen_t>(want, static_cast<socklen_t>(address.size()));
    errno = 0;
    // Close-on-exec at once: a worker may spawn a child at any moment.
    return ::accept4(handle.fd(), length > 0 ? peer : nullptr, length > 0 ? &length : nullptr,
                     SOCK_CLOEXEC | SOCK_NONBLOCK);
  };
  int fd = accept_once();
  if (fd < 0 && would_block()) {
    co_await handle.wait_read();
    fd = accept_once();
  }
  if (fd < 0) throw OSError(errno, context);
  co_return IOHandle::from_fd(fd, FileKind::Socket);
}

}  // namespace async::internal::io_handle
