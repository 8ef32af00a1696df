#include "async/http/server_connection.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

#include "async/http/body_too_large.h"
#include "async/http/protocol_error.h"
#include "async/internal/event_loop/event_loop.h"
#include "async/os_error/os_error.h"
#include "async/task_group.h"
#include "async/timeout_error.h"
#include "async/try_await.h"
#include "async/with_timeout.h"
#include "core/ascii_case.h"
#include "core/strconv.h"
#include "core/trim.h"
#include "core/utf8.h"

namespace async::http {

namespace {

// Whether the Connection header lists the option "close" (a comma-separated list of tokens).
bool asks_to_close(const HeaderMap& headers) {
  const std::string* value = headers.get("connection");
  if (!value) return false;
  std::string_view rest = *value;
  while (true) {
    std::size_t comma = rest.find(',');
    if (core::equals_ignoring_ascii_case(core::trim(rest.substr(0, comma)), "close")) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

}  // namespace

namespace ev = internal::event_loop;

void PeerWait::start(Kind k, std::int64_t ms) {
  kind = k;
  deadline = ev::deadline_after(ms);
}

ServerConnection::ServerConnection(socket::TcpPtr conn, const HeaderMap& headers,
                                   ServerLimits limits)
    : conn_(std::move(conn)), reader_(*conn_), sender_(*conn_, headers), limits_(limits) {}

Async<bool> ServerConnection::await_request() {
  co_await reader_.skip_body();
  co_return co_await conn_->_get_internal_buffer().try_ensure(*conn_, 1);
}

Async<Request> ServerConnection::read_request() {
  co_await reader_.skip_body();
  Request request = co_await reader_.read_request();
  http10_ = reader_.version() == "HTTP/1.0";
  head_request_ = request.method == RequestMethod::Head;
  // A 1.0 peer cannot read chunks, so its body ends with the connection.
  keep_alive_ = !http10_ && !asks_to_close(request.headers);
  response_started_ = false;
  response_ended_ = false;
  body_malformed_ = false;
  body_received_ = 0;
  co_return request;
}

Async<void> ServerConnection::send_response(std::int32_t code, std::string reason,
                                            HeaderMap headers) {
  response_started_ = true;
  // A client reads no body after the head it asked for; any bytes of one would be taken for
  // the start of the next response.
  co_await sender_.send_response(
      code, std::move(reason), headers,
      http10_ ? Sender::Framing::UntilClose : Sender::Framing::Chunked,
      head_request_ ? Sender::BodyBytes::Dropped : Sender::BodyBytes::Sent);
}

Async<void> ServerConnection::end_response() {
  co_await sender_.end_body();
  response_ended_ = true;
}

Async<void> ServerConnection::end_response_with(io::Bytes bytes) {
  co_await sender_.end_body_with(bytes.view());
  response_ended_ = true;
}

Async<std::size_t> ServerConnection::write_once(std::string_view bytes) {
  if (sender_.mode() == Sender::Mode::Head) std::abort();
  return sender_.write_once(bytes);
}

Async<void> ServerConnection::write_reader(io::Reader& reader) {
  if (sender_.mode() == Sender::Mode::Head) std::abort();
  return sender_.write_reader(reader);
}

Async<std::size_t> ServerConnection::_direct_read(std::span<char> into) {
  BodyState body = reader_.body();
  const std::size_t max = limits_.max_body_bytes;
  if (body.kind == BodyState::Kind::Fixed &&
      static_cast<std::uint64_t>(body.n) > max - std::min(body_received_, max)) {
    keep_alive_ = false;
    throw BodyTooLarge();
  }
  // One byte beyond the limit is asked for, so a body of exactly the limit passes.
  std::size_t room = max - std::min(body_received_, max) + 1;
  // A peer that stops sending in the middle of a body would otherwise hold the connection for
  // good: each read may wait as long as a whole head may take.
  struct StopWait {
    PeerWait* wait;
    ~StopWait() {
      if (wait) wait->stop();
    }
  } stop{nullptr};
  if (wait_.kind == PeerWait::Kind::None) {
    wait_.start(PeerWait::Kind::Body, limits_.head_timeout_ms);
    stop.wait = &wait_;
  }
  std::size_t n = 0;
  std::exception_ptr malformed;
  try {
    n = co_await reader_._direct_read(into.first(std::min(into.size(), room)));
  } catch (const HttpProtocolError&) {
    malformed = std::current_exception();
  } catch (const core::utf8::Malformed&) {
    malformed = std::current_exception();
  }
  if (malformed) {
    body_malformed_ = true;
    keep_alive_ = false;
    std::rethrow_exception(malformed);
  }
  body_received_ += n;
  if (body_received_ > max) {
    keep_alive_ = false;
    throw BodyTooLarge();
  }
  co_return n;
}

Async<void> ServerConnection::finish() {
  if (!conn_->is_open()) co_return;
  conn_->shutdown_write();
  io::ReaderBuffer& buffered = conn_->_get_internal_buffer();
  buffered.drop(buffered.len);
  co_await with_timeout_opt(limits_.linger_ms, [this]() -> Async<bool> {
    std::array<char, 4096> scratch;
    try {
      while (co_await conn_->read(scratch) != 0) {
      }
    } catch (const OSError&) {
      // A reset ends the wait as well as the peer's close does.
    }
    co_return true;
  });
}

Async<void> ServerConnection::refuse(std::int32_t code, std::string reason) {
  response_started_ = true;
  keep_alive_ = false;
  // No chunks: the version of a head that could not be read is unknown, and an HTTP/1.0 peer
  // would take them for the body.
  co_await sender_.send_response(code, std::move(reason),
                                 HeaderMap{{"Connection", "close"}, {"Content-Length", "0"}},
                                 Sender::Framing::UntilClose);
  co_await sender_.end_body();
  response_ended_ = true;
  co_await finish();
}

namespace {

using Wait = PeerWait;

// Ends the group, and with it the connection loop, when a wait passes its deadline. It looks
// at least every `period_ms`, the shortest limit, so a wait that begins while it sleeps is
// still caught at its deadline: the loop pays two clock reads per request, not a timer.
Async<void> watch_deadlines(TaskGroup<void>& group, const Wait& wait, std::int64_t period_ms,
                            Wait::Kind& expired) {
  while (true) {
    std::int64_t sleep_ms = period_ms;
    if (wait.kind != Wait::Kind::None) {
      std::int64_t left = wait.deadline - ev::get_monotonic_ms();
      if (left <= 0) {
        expired = wait.kind;
        group.return_immediately();
      }
      sleep_ms = std::min(sleep_ms, left);
    }
    co_await ev::sleep(sleep_ms);
  }
}

// The status that answers a head that could not be read, by its error; none for an error
// that is no fault of the head (the stream ended, say).
std::optional<std::pair<std::int32_t, std::string>> refusal_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const HttpProtocolError& e) {
    if (e.over_limits()) return std::pair{431, std::string("Request Header Fields Too Large")};
  } catch (const core::StrConvError&) {
  } catch (const core::utf8::Malformed&) {
  } catch (...) {
    return std::nullopt;
  }
  return std::pair{400, std::string("Bad Request")};
}

Async<void> serve_requests(ServerConnection& connection, socket::Tcp& conn,
                           const RequestHandler& handler, const ServerLimits& limits) {
  Wait& wait = connection.peer_wait();
  bool first = true;
  while (true) {
    // Before its first request a connection owes us a head; later it may idle a while.
    wait.start(Wait::Kind::Request, first ? limits.head_timeout_ms : limits.idle_timeout_ms);
    if (!co_await connection.await_request()) co_return;
    wait.start(Wait::Kind::Head, limits.head_timeout_ms);
    Outcome<Request> request = co_await try_await(connection.read_request());
    wait.stop();
    if (!request) {
      // The peer learns what was wrong before the connection ends, as from any server.
      auto refusal = refusal_of(request.error());
      if (!refusal) std::rethrow_exception(request.error());
      co_await connection.refuse(refusal->first, std::move(refusal->second));
      co_return;
    }
    first = false;
    bool too_large = false;
    bool malformed = false;
    try {
      co_await handler(connection, *request);
    } catch (const BodyTooLarge&) {
      if (connection.response_started()) throw;
      too_large = true;
    } catch (...) {
      if (!connection.body_malformed() || connection.response_started()) throw;
      malformed = true;
    }
    // A handler that closed the connection has ended it; closing again would be fatal.
    if (!conn.is_open()) co_return;
    if (malformed) {
      co_await connection.refuse(400, "Bad Request");
      co_return;
    }
    if (too_large) {
      co_await connection.send_response(413, "Payload Too Large");
      co_await connection.end_response();
      co_await connection.finish();
      co_return;
    }
    // Nothing was answered: the peer learns it from the end of the connection.
    if (!connection.response_started()) co_return;
    if (!connection.response_ended()) co_await connection.end_response();
    if (!connection.keep_alive()) {
      co_await connection.finish();
      co_return;
    }
  }
}

}  // namespace

Async<void> serve(socket::TcpPtr conn, RequestHandler handler, ServerLimits limits) {
  ServerConnection connection(conn, {}, limits);
  const Wait& wait = connection.peer_wait();
  Wait::Kind expired = Wait::Kind::None;
  co_await with_task_group<void>([&](TaskGroup<void>& group) -> Async<void> {
    // A connection cancelled before this body started has stopped the group: nothing to watch.
    if (group.state() == GroupState::Running) {
      group.spawn_bg(
          [&]() -> Async<void> {
            // At least a millisecond, so that limits of 0 cannot spin the loop.
            std::int64_t period =
                std::max<std::int64_t>(1, std::min(limits.head_timeout_ms, limits.idle_timeout_ms));
            co_await watch_deadlines(group, wait, period, expired);
          },
          /*no_wait=*/true);
      // A peer that ends the connection with nothing left unread is gone: whatever the loop
      // does meanwhile (a handler on an idle event stream, say) is for nobody.
      group.spawn_bg(
          [&]() -> Async<void> {
            bool gone = false;
            try {
              gone = co_await conn->wait_peer_end();
            } catch (const OSError&) {
              // Out of descriptors for the watch: the connection is served unwatched.
            }
            if (gone) group.return_immediately();
          },
          /*no_wait=*/true);
    }
    co_await serve_requests(connection, *conn, handler, limits);
  });
  if (expired == Wait::Kind::Head || expired == Wait::Kind::Body) throw TimeoutError();
}

}  // namespace async::http
