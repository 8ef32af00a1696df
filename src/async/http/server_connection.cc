#include "async/http/server_connection.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

#include "async/http/body_too_large.h"
#include "async/io/reader_closed.h"
#include "async/os_error/os_error.h"
#include "async/task_group.h"
#include "async/timeout_error.h"
#include "async/with_timeout.h"

namespace async::http {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return lower(x) == lower(y);
  });
}

// Whether the Connection header lists the option "close" (a comma-separated list of tokens).
bool asks_to_close(const HeaderMap& headers) {
  const std::string* value = headers.get("connection");
  if (!value) return false;
  std::string_view rest = *value;
  while (true) {
    std::size_t comma = rest.find(',');
    std::string_view token = rest.substr(0, comma);
    std::size_t first = token.find_first_not_of(" \t");
    if (first != std::string_view::npos) {
      token = token.substr(first, token.find_last_not_of(" \t") - first + 1);
      if (equals_ignoring_case(token, "close")) return true;
    }
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

}  // namespace

ServerConnection::ServerConnection(socket::TcpPtr conn, const HeaderMap& headers,
                                   ServerLimits limits)
    : conn_(std::move(conn)), reader_(*conn_), sender_(*conn_, headers), limits_(limits) {}

Async<bool> ServerConnection::await_request() {
  co_await reader_.skip_body();
  io::ReaderBuffer& buffered = conn_->_get_internal_buffer();
  if (buffered.len > 0) co_return true;
  std::int64_t limit = first_request_ ? limits_.head_timeout_ms : limits_.idle_timeout_ms;
  std::optional<bool> arrived = co_await with_timeout_opt(limit, [this]() -> Async<bool> {
    co_return co_await conn_->_get_internal_buffer().try_ensure(*conn_, 1);
  });
  idle_expired_ = !arrived;
  co_return arrived.value_or(false);
}

Async<Request> ServerConnection::read_request() {
  if (!co_await await_request()) {
    if (idle_expired_) throw TimeoutError();
    throw io::ReaderClosed();
  }
  Request request;
  if (conn_->_get_internal_buffer().unread().find("\r\n\r\n") != std::string_view::npos) {
    // The whole head is here already: nothing to wait for, so no timer to pay for.
    request = co_await reader_.read_request();
  } else {
    request = co_await with_timeout(limits_.head_timeout_ms, [this]() -> Async<Request> {
      co_return co_await reader_.read_request();
    });
  }
  first_request_ = false;
  http10_ = reader_.version() == "HTTP/1.0";
  // A 1.0 peer cannot read chunks, so its body ends with the connection.
  keep_alive_ = !http10_ && !asks_to_close(request.headers);
  response_started_ = false;
  response_ended_ = false;
  body_received_ = 0;
  co_return request;
}

Async<void> ServerConnection::send_response(std::int32_t code, std::string reason,
                                            HeaderMap headers) {
  response_started_ = true;
  co_await sender_.send_response(code, std::move(reason), headers,
                                 http10_ ? Sender::Framing::UntilClose : Sender::Framing::Chunked);
}

Async<void> ServerConnection::end_response() {
  co_await sender_.end_body();
  response_ended_ = true;
}

Async<std::size_t> ServerConnection::write_once(std::string_view bytes) {
  if (sender_.mode() == Sender::Mode::Head) std::abort();
  return sender_.write_once(bytes);
}

bool ServerConnection::body_read() const {
  BodyState body = reader_.body();
  return body.kind == BodyState::Kind::Empty ||
         (body.kind == BodyState::Kind::Fixed && body.n == 0);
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
  std::size_t n = co_await reader_._direct_read(into.first(std::min(into.size(), room)));
  body_received_ += n;
  if (body_received_ > max) {
    keep_alive_ = false;
    throw BodyTooLarge();
  }
  if (body_waiter_ && body_read()) std::exchange(body_waiter_, nullptr)->wake();
  co_return n;
}

Async<void> ServerConnection::wait_body_read() {
  while (!body_read()) {
    body_waiter_ = &internal::coroutine::current_coroutine();
    struct Leave {
      internal::coroutine::Coroutine*& waiter;
      ~Leave() { waiter = nullptr; }
    } leave{body_waiter_};
    co_await internal::coroutine::suspend();
  }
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

Async<void> serve(socket::TcpPtr conn, RequestHandler handler, ServerLimits limits) {
  ServerConnection connection(conn, {}, limits);
  while (co_await connection.await_request()) {
    Request request = co_await connection.read_request();
    bool peer_gone = false;
    bool too_large = false;
    try {
      co_await with_task_group<void>([&](TaskGroup<void>& group) -> Async<void> {
        // Reading the request body is the handler's; the peer's end can be watched only after.
        // A connection cancelled before this body started has stopped the group: no watcher.
        if (group.state() == GroupState::Running) {
          group.spawn_bg(
              [&]() -> Async<void> {
                co_await connection.wait_body_read();
                if (co_await conn->wait_peer_end()) {
                  peer_gone = true;
                  group.return_immediately();
                }
              },
              /*no_wait=*/true);
        }
        co_await handler(connection, request);
      });
    } catch (const BodyTooLarge&) {
      if (connection.response_started()) throw;
      too_large = true;
    }
    // A handler that closed the connection has ended it; closing again would be fatal.
    if (peer_gone || !conn->is_open()) co_return;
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

}  // namespace async::http
