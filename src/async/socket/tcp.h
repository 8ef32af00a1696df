// `Tcp`: one connected TCP stream on the event loop, a `Reader` and a `Writer`.
//
// Made by `Tcp::connect` (one address), `Tcp::connect_to_host` (a host name: resolution on a
// worker, then attempts started 250 ms apart, the first to connect wins and the others are
// cancelled and closed) or by `TcpServer::accept`. Every socket is close-on-exec and
// non-blocking from its creation and has Nagle's algorithm off. The descriptor belongs to the
// `Tcp` and is released by `close`, which its owner calls exactly once (a second close aborts);
// a `Tcp` dropped while still open closes itself, so a forgotten connection costs no descriptor
// for the rest of the loop. One coroutine reads and one writes at a time.
//
// Errors: `OSError` with "@socket.Tcp::connect()", "@socket.Tcp::read()", "@socket.Tcp::write()";
// `ResolveHostnameError`; `Cancelled` from every wait, after which the sockets the call opened
// are closed.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "async/internal/event_loop/io_handle.h"
#include "async/io/reader.h"
#include "async/io/writer.h"
#include "async/socket/addr.h"

namespace async::socket {

class Tcp;
using TcpPtr = std::shared_ptr<Tcp>;

enum class IpPreference { V4Only = 0, V6Only = 1, V4First = 2, V6First = 3, Any = 4 };

class Tcp : public io::Reader, public io::Writer {
 public:
  // The pause between two connection attempts of `connect_to_host`: a silent first address
  // hands over soon, without opening every connection at once.
  static constexpr int kAttemptStaggerMs = 250;

  Tcp(int family, internal::event_loop::IOHandlePtr handle)
      : family_(family), handle_(std::move(handle)) {}
  Tcp(const Tcp&) = delete;
  Tcp& operator=(const Tcp&) = delete;
  ~Tcp() override;

  static Async<TcpPtr> connect(Addr addr);
  static Async<TcpPtr> connect_to_host(std::string host, int port,
                                       IpPreference preference = IpPreference::Any);

  // Detaches from the loop and closes; a failure of the close is ignored.
  void close();
  // Whether `close` has not run yet.
  bool is_open() const { return handle_->fd() != -1; }

  // Ends our direction of the stream (the peer reads its end) while reading goes on. Nothing is
  // raised: a connection the peer already reset has no direction left to end.
  void shutdown_write();

  // Returns true once the peer has ended its side of the stream or the connection broke, and
  // false when the connection was closed here meanwhile. Nothing is consumed: bytes the peer
  // sends in the meantime stay for the next read, and while such bytes wait unread an end that
  // follows them is not seen. It watches through a second descriptor of the socket (made on
  // first use, closed with the connection), so reads of the connection go on meanwhile; one
  // coroutine watches at a time. Raises `OSError` ("@socket.Tcp::wait_peer_end()") when that
  // descriptor cannot be made.
  Async<bool> wait_peer_end();

  int family() const { return family_; }
  int fd() const { return handle_->fd(); }
  internal::event_loop::IOHandle& handle() { return *handle_; }

  io::ReaderBuffer& _get_internal_buffer() override { return buffer_; }
  Async<std::size_t> _direct_read(std::span<char> into) override;
  Async<std::size_t> write_once(std::string_view bytes) override;
  // One writev(2) of the pieces.
  Async<std::size_t> write_once_vectored(std::span<const std::string_view> pieces) override;

 private:
  int family_;
  internal::event_loop::IOHandlePtr handle_;
  // The second descriptor of `wait_peer_end`, once it has been called.
  internal::event_loop::IOHandlePtr watch_;
  io::ReaderBuffer buffer_;
};

// A new TCP socket of the family (4 or 6), close-on-exec and non-blocking; raises `OSError`.
int make_tcp_socket(int family, const std::string& context);
// Sets TCP_NODELAY; false with errno set when that fails.
bool disable_nagle(int fd);

}  // namespace async::socket
