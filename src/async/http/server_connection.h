// `ServerConnection`: the server side of one accepted HTTP/1.1 connection, and `serve`, the
// keep-alive loop that runs one in each connection task of both executables.
//
// It reads request after request (discarding whatever the handler left unread of the previous
// body) and writes each response through a `Sender`: a chunked body, or none for 1xx, 204 and
// 304; the response to HEAD has the head a GET would get and no body bytes at all. It is a
// `Reader` for the request body and a `Writer` for the response body; `flush` pushes buffered
// bytes out at once (event streams call it after every event). It does not close its `Tcp`:
// the accept loop does.
//
// What one peer can hold is bounded (`ServerLimits`):
//   - in `serve`, a head must be complete within `head_timeout_ms` of its first byte, and a new
//     connection must begin its first head within that time too; a kept-alive connection may
//     wait `idle_timeout_ms` for its next request; and each read of a request body may wait
//     `head_timeout_ms` for the peer's next bytes. Past any of these the connection ends. They
//     bound only what we wait for from the peer: a long-lived response such as an event stream
//     is never cut by them.
//   - a request body is read up to `max_body_bytes`; a longer one raises `BodyTooLarge` (at
//     once for a Content-Length above it), which `serve` answers with 413.
// A head that cannot be read is answered in `serve` before the connection ends: 431 for one
// over the head parser's bounds, 400 for any other; so is a request body whose framing is
// malformed (400), when the handler had not begun its response. These answers say
// "Connection: close" and carry no body.
// The response to a request of version HTTP/1.0 carries its body without chunked framing,
// ended by the end of the connection; such a request, and one that says "Connection: close",
// is the last on its connection: `serve` closes after the response.
//
// `serve` also watches the peer (through a second descriptor of the socket): a peer that ends
// the connection while nothing it sent is left unread (a handler waiting on an idle event
// stream, say) ends the loop and with it the handler. A handler that returns without ending its
// response has it ended for it; one that sent nothing ends the connection; one that closed the
// connection itself ends the loop without a second close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "async/http/header_map.h"
#include "async/http/message.h"
#include "async/http/reader.h"
#include "async/http/sender.h"
#include "async/socket/tcp.h"

namespace async::http {

struct ServerLimits {
  // Long enough for any client on a slow link to send a head, or the next piece of a body.
  static constexpr std::int64_t kHeadTimeoutMs = 30'000;
  // Long enough that a browser's kept-alive connection is reused between its requests.
  static constexpr std::int64_t kIdleTimeoutMs = 60'000;
  // Far above any chat message or forwarded body; a body is held whole by its handler.
  static constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;
  // After a response that ends the connection, how long the rest of the request is drained so
  // that the peer receives the response instead of a reset.
  static constexpr std::int64_t kLingerMs = 2'000;

  std::int64_t head_timeout_ms = kHeadTimeoutMs;
  std::int64_t idle_timeout_ms = kIdleTimeoutMs;
  std::size_t max_body_bytes = kMaxBodyBytes;
  std::int64_t linger_ms = kLingerMs;
};

// What a connection waits for from its peer, and until when; the watchdog of `serve` reads it.
struct PeerWait {
  enum class Kind { None, Request, Head, Body };
  Kind kind = Kind::None;
  // On the loop's monotonic clock, clamped: a limit as large as its type is no limit.
  std::int64_t deadline = 0;

  void start(Kind k, std::int64_t ms);
  void stop() { kind = Kind::None; }
};

class ServerConnection : public io::Reader, public io::Writer {
 public:
  explicit ServerConnection(socket::TcpPtr conn, const HeaderMap& headers = {},
                            ServerLimits limits = {});
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  // Discards what is left of the previous request body, then waits for the first byte of the
  // next request; false when the peer closed the connection first.
  Async<bool> await_request();
  // The next request. Raises `ReaderClosed` when the peer closed the connection before it, and
  // the head parser's errors.
  Async<Request> read_request();
  // Taken by value: the returned `Async` may run after the caller's temporary map is gone.
  Async<void> send_response(std::int32_t code, std::string reason, HeaderMap headers = {});
  Async<void> flush() { return sender_.flush(); }
  Async<void> end_response();
  // `bytes` as the rest of the body, and the end of the response (`Sender::end_body_with`): a
  // small answer whose head is still buffered leaves whole in one system call.
  Async<void> end_response_with(io::Bytes bytes);

  // Whether the connection may carry another request after this response.
  bool keep_alive() const { return keep_alive_; }
  bool response_started() const { return response_started_; }
  bool response_ended() const { return response_ended_; }

  // Ends a connection that carries no further request: our side ends after the response, and
  // what the peer still sends is read and dropped for up to `linger_ms`, so that a peer still
  // sending its request gets the response instead of a reset.
  Async<void> finish();

  // Answers `code` with no body and "Connection: close", whatever was read of a request, and
  // then `finish`es. Only while no response is open.
  Async<void> refuse(std::int32_t code, std::string reason);

  // Whether a read of the current request body failed on its framing (a malformed chunk line,
  // say): the request is a bad one.
  bool body_malformed() const { return body_malformed_; }

  PeerWait& peer_wait() { return wait_; }

  // Only after `send_response` (a body write before it aborts).
  Async<std::size_t> write_once(std::string_view bytes) override;
  // `Sender::write_reader`: each read of `reader`, with what it has at hand behind it, becomes
  // one chunk, sent at once. Only after `send_response`.
  Async<void> write_reader(io::Reader& reader) override;
  io::ReaderBuffer& _get_internal_buffer() override { return reader_._get_internal_buffer(); }
  // The request body; raises `BodyTooLarge` past `max_body_bytes`. Each read waits for the
  // peer under the body limit of `peer_wait`.
  Async<std::size_t> _direct_read(std::span<char> into) override;

  socket::Tcp& conn() { return *conn_; }

 private:
  socket::TcpPtr conn_;
  http::Reader reader_;
  Sender sender_;
  ServerLimits limits_;
  PeerWait wait_;
  bool http10_ = false;
  bool head_request_ = false;
  bool body_malformed_ = false;
  bool keep_alive_ = true;
  bool response_started_ = false;
  bool response_ended_ = false;
  std::size_t body_received_ = 0;
};

// Answers one request; it reads the body if it needs it, sends the response and ends it.
using RequestHandler = std::function<Async<void>(ServerConnection&, Request&)>;

// The keep-alive loop of one connection: requests until the peer ends the connection, the idle
// limit passes, or a response ends the connection (then it returns). A head not complete
// within the head limit, or a body read that waits longer than it, raises `TimeoutError`; any
// other error is raised too and ends the connection.
Async<void> serve(socket::TcpPtr conn, RequestHandler handler, ServerLimits limits = {});

}  // namespace async::http
