// Loopback servers and raw clients for the tests of this package.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "async/http/server_connection.h"
#include "async/io/reader.h"
#include "async/socket/addr.h"
#include "async/socket/tcp.h"
#include "async/socket/tcp_server.h"
#include "async/task_group.h"
#include "async/with_timeout.h"

namespace async::http::test {

// Runs `client(port)` beside a server on a loopback port whose connections run `handler`; the
// server stops when the client is done.
template <class F>
Async<void> with_server(std::string bind, socket::TcpServer::Handler handler, F client) {
  socket::TcpServerPtr server = socket::TcpServer::create(socket::Addr::parse(bind), true);
  int port = server->addr().port();
  co_await with_task_group<void>([&](TaskGroup<void>& g) -> Async<void> {
    g.spawn_bg([&]() -> Async<void> { co_await server->run_forever(handler, true); }, true);
    co_await client(port);
  });
}

// Reads raw bytes until `end` has arrived or the stream ends.
inline Async<std::string> read_through(io::Reader& r, std::string end) {
  std::string out;
  while (out.find(end) == std::string::npos) {
    std::string buf(4096, '\0');
    std::size_t n = co_await r.read(buf);
    if (n == 0) break;
    out.append(buf.data(), n);
  }
  co_return out;
}

// Everything up to the end of the stream. A test of a peer that should end the stream fails
// after `guard_ms` instead of hanging when it does not.
inline Async<std::string> read_to_end(io::Reader& r, std::int64_t guard_ms = 10'000) {
  co_return co_await with_timeout(
      guard_ms, [&r]() -> Async<std::string> { co_return (co_await r.read_all()).text(); });
}

// A connection handler that runs `serve` with `handler`.
inline socket::TcpServer::Handler serving(RequestHandler handler, ServerLimits limits = {}) {
  return [handler = std::move(handler), limits](socket::TcpPtr conn, socket::Addr) -> Async<void> {
    co_await serve(conn, handler, limits);
  };
}

// A plain TCP connection to the loopback server on `port`.
inline Async<socket::TcpPtr> connect_raw(int port) {
  co_return co_await socket::Tcp::connect(socket::Addr::parse("127.0.0.1:" + std::to_string(port)));
}

}  // namespace async::http::test
