// Raw HTTP for the daemon's tests: requests written byte by byte, answers read to their end
// and split into status, headers and the de-chunked body, so that tests see exactly what the
// daemon sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "async/async.h"
#include "async/socket/addr.h"
#include "async/socket/tcp.h"
#include "async/with_timeout.h"

namespace tavik::cmd::daemon::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The headers of the daemon's JSON answers and refusals.
inline const Headers kJsonOnly = {{"Content-Type", "application/json"},
                                  {"Transfer-Encoding", "chunked"}};

struct Answer {
  int code = 0;
  std::string reason;
  Headers headers;
  std::string body;
  // The whole answer as it came.
  std::string raw;

  const std::string* header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
      if (n == name) return &v;
    }
    return nullptr;
  }
};

struct RawRequest {
  std::string method = "GET";
  std::string target = "/";
  // "Host" is "127.0.0.1:<port>" unless given here (an empty value leaves it out).
  std::optional<std::string> host;
  Headers headers;
  std::optional<std::string> body;
};

inline std::string request_text(const RawRequest& r, int port) {
  std::string out = r.method + " " + r.target + " HTTP/1.1\r\n";
  const std::string host = r.host.value_or("127.0.0.1:" + std::to_string(port));
  if (!host.empty()) out += "Host: " + host + "\r\n";
  for (const auto& [name, value] : r.headers) out += name + ": " + value + "\r\n";
  if (r.body) out += "Content-Length: " + std::to_string(r.body->size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  if (r.body) out += *r.body;
  return out;
}

// The text of the data of every complete chunk of a chunked body.
inline std::string dechunk(std::string_view body) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    const std::size_t size_end = body.find("\r\n", at);
    if (size_end == std::string_view::npos) return out;
    const std::size_t n = std::stoul(std::string(body.substr(at, size_end - at)), nullptr, 16);
    if (n == 0 || size_end + 2 + n + 2 > body.size()) return out;
    out += body.substr(size_end + 2, n);
    at = size_end + 2 + n + 2;
  }
}

// Splits a whole answer; a chunked body is joined from its chunks.
inline Answer parse_answer(std::string raw) {
  Answer a;
  a.raw = raw;
  const std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return a;
  std::string head = raw.substr(0, end + 2);
  std::string rest = raw.substr(end + 4);
  std::size_t line_end = head.find("\r\n");
  std::string status = head.substr(0, line_end);
  // "HTTP/1.1 201 Created"
  a.code = std::stoi(status.substr(9, 3));
  a.reason = status.size() > 13 ? status.substr(13) : "";
  std::size_t pos = line_end + 2;
  while (pos < head.size()) {
    std::size_t next = head.find("\r\n", pos);
    std::string line = head.substr(pos, next - pos);
    std::size_t colon = line.find(": ");
    a.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    pos = next + 2;
  }
  const std::string* te = a.header("Transfer-Encoding");
  a.body = te && *te == "chunked" ? dechunk(rest) : rest;
  return a;
}

inline async::Async<async::socket::TcpPtr> connect_to(int port) {
  co_return co_await async::socket::Tcp::connect(
      async::socket::Addr::parse("127.0.0.1:" + std::to_string(port)));
}

// Reads until the text holds `until`; fails after `guard_ms` instead of hanging.
inline async::Async<std::string> read_until_seen(async::socket::Tcp& conn, std::string& seen,
                                                 std::string until,
                                                 std::int64_t guard_ms = 20'000) {
  co_return co_await async::with_timeout(guard_ms, [&]() -> async::Async<std::string> {
    while (seen.find(until) == std::string::npos) {
      std::string buf(4096, '\0');
      std::size_t n = co_await conn.read(buf);
      if (n == 0) break;
      seen.append(buf.data(), n);
    }
    co_return seen;
  });
}

// Everything until the peer ends the stream; fails after `guard_ms` instead of hanging.
inline async::Async<std::string> read_to_end(async::socket::Tcp& conn,
                                             std::int64_t guard_ms = 20'000) {
  co_return co_await async::with_timeout(guard_ms, [&]() -> async::Async<std::string> {
    std::string seen;
    while (true) {
      std::string buf(4096, '\0');
      std::size_t n = co_await conn.read(buf);
      if (n == 0) co_return seen;
      seen.append(buf.data(), n);
    }
  });
}

// One request on a fresh connection, read to the end (the request asks to close).
inline async::Async<Answer> exchange(int port, RawRequest request) {
  async::socket::TcpPtr conn = co_await connect_to(port);
  co_await conn->write(request_text(request, port));
  std::string seen = co_await read_to_end(*conn);
  conn->close();
  co_return parse_answer(std::move(seen));
}

inline RawRequest get(std::string target) {
  RawRequest r;
  r.target = std::move(target);
  return r;
}

inline RawRequest post_json(std::string target, std::string body) {
  RawRequest r;
  r.method = "POST";
  r.target = std::move(target);
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

}  // namespace tavik::cmd::daemon::test
