/*
 * Writes HTTP/1.1 requests as plain text, sends them over loopback and takes the replies apart. It
 * does so in two styles: coroutines on a Tcp connection, and blocking calls on file descriptors. A
 * reply is either read until the peer closes and then cut up by parse_answer, or read chunk by
 * chunk by read_answer, which does not need the connection to end. Both ways share parse_head, and
 * the requests built here share request_bytes.
 */
#include "testing/raw_http/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include <gtest/gtest.h>

#include "async/socket/addr.h"
#include "async/with_timeout.h"
#include "core/strconv.h"

namespace tavik_testing {
namespace {

using async::Async;
using async::socket::Tcp;
using async::socket::TcpPtr;

// The one writer of request bytes: the request line, "Host" unless `host` is empty, the header
// lines as given, a Content-Length when there is a body, `last_lines`, the empty line and the
// body.
std::string request_bytes(const std::string& method, const std::string& target,
                          const std::string& host, const std::string& header_lines,
                          const std::optional<std::string>& body, const std::string& last_lines) {
  std::string out = method + " " + target + " HTTP/1.1\r\n";
  if (!host.empty()) out += "Host: " + host + "\r\n";
  out += header_lines;
  if (body) out += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  // Header lines bring their own CR LF; the one added here is the empty line that ends the head.
  out += last_lines + "\r\n";
  if (body) out += *body;
  return out;
}

// Sets the code, reason and headers of `a` from a head: the status line ("HTTP/1.1 201
// Created") and header lines, each ended by CR LF, up to the empty line or the end.
void parse_head(std::string_view head, Answer& a) {
  std::size_t line_end = head.find("\r\n");
  const std::string_view status = head.substr(0, line_end);
  // The offsets are fixed: in "HTTP/1.1 201 Created" the code fills positions 9 to 11 and the
  // reason starts at 13. A shorter line leaves the code as it was.
  if (status.size() >= 12) {
    std::from_chars(status.data() + 9, status.data() + 12, a.code);
  }
  a.reason = status.size() > 13 ? std::string(status.substr(13)) : "";
  std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    // The minimum turns "not found" into the end of the head, so a last line without CR LF is
    // still kept.
    const std::size_t next = std::min(head.find("\r\n", pos), head.size());
    const std::string_view line = head.substr(pos, next - pos);
    if (line.empty()) break;
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) {
      a.headers.emplace_back(std::string(line), "");
    } else {
      a.headers.emplace_back(std::string(line.substr(0, colon)),
                             std::string(line.substr(colon + 2)));
    }
    pos = next + 2;
  }
}

// One chunk's data, with the bytes read added to `raw`; "" for the last chunk.
Async<std::string> read_chunk_into(Tcp& conn, std::string& raw) {
  std::optional<std::string> size_line = co_await conn.read_until("\r\n");
  // The expectation only records the failure, so the coroutine has to leave by itself. ASSERT_TRUE
  // would not compile here, because it uses a plain return.
  EXPECT_TRUE(size_line.has_value());
  if (!size_line) co_return "";
  raw += *size_line + "\r\n";
  // Chunk sizes are hexadecimal: "1a" announces 26 bytes.
  const auto size = static_cast<std::size_t>(core::parse_uint64(*size_line, 16));
  std::string data;
  if (size > 0) data = (co_await conn.read_exactly(size)).str();
  raw += data;
  // Data is followed by a bare CR LF. After the size 0 this same read takes the empty line that
  // ends the body, so trailer lines would fail the expectation.
  const std::optional<std::string> end = co_await conn.read_until("\r\n");
  EXPECT_EQ(end, std::optional<std::string>(""));
  if (end) raw += *end + "\r\n";
  co_return data;
}

}  // namespace

// Names must match in case too, and the first of several equal names wins. The pointer leads into
// `headers`, so it lasts only as long as that list is left unchanged.
const std::string* Answer::header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return &v;
  }
  return nullptr;
}

// Adds no "Connection: close", so the peer may keep the connection open; read the reply by its
// chunks, as ask() does, rather than to the end.
std::string request(const std::string& method, const std::string& target, int port,
                    const std::string& headers, std::optional<std::string> body) {
  return request_bytes(method, target, "localhost:" + std::to_string(port), headers, body, "");
}

std::string post_json(const std::string& target, int port, const std::string& body) {
  return request("POST", target, port, "Content-Type: application/json\r\n", body);
}

std::string request_text(const RawRequest& r, int port) {
  std::string header_lines;
  for (const auto& [name, value] : r.headers) header_lines += name + ": " + value + "\r\n";
  // An unset host becomes the loopback address with the port, while an empty one leaves the Host
  // line out. "Connection: close" asks the peer to end the connection, which exchange() and http()
  // wait for.
  return request_bytes(r.method, r.target, r.host.value_or("127.0.0.1:" + std::to_string(port)),
                       header_lines, r.body, "Connection: close\r\n");
}

RawRequest get(std::string target) {
  RawRequest r;
  r.target = std::move(target);
  return r;
}

RawRequest post_json(std::string target, std::string body) {
  RawRequest r;
  r.method = "POST";
  r.target = std::move(target);
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

// For "3\r\nabc\r\n0\r\n\r\n" the first size ends at 1, the data starts at 3 and the next size at
// 8; that size is 0, so the result is "abc". A body that was cut off gives the chunks that arrived
// whole.
std::string dechunk(std::string_view body) {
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

Answer parse_answer(std::string raw) {
  Answer a;
  a.raw = raw;
  const std::size_t end = raw.find("\r\n\r\n");
  // Without a complete head only `raw` is set.
  if (end == std::string::npos) return a;
  a.head = raw.substr(0, end + 4);
  parse_head(a.head, a);
  const std::string rest = raw.substr(end + 4);
  const std::string* te = a.header("Transfer-Encoding");
  a.body = te && *te == "chunked" ? dechunk(rest) : rest;
  return a;
}

Async<TcpPtr> connect_to(int port) {
  co_return co_await Tcp::connect(async::socket::Addr::parse("127.0.0.1:" + std::to_string(port)));
}

Async<std::string> read_head(Tcp& conn) {
  std::optional<std::string> head = co_await conn.read_until("\r\n\r\n");
  EXPECT_TRUE(head.has_value());
  // read_until leaves the delimiter out. It is put back so that every header line ends in CR LF,
  // which the search in read_answer relies on.
  co_return head ? *head + "\r\n\r\n" : std::string();
}

Async<std::string> read_chunk(Tcp& conn) {
  std::string raw;
  co_return co_await read_chunk_into(conn, raw);
}

Async<Answer> read_answer(Tcp& conn) {
  Answer answer;
  answer.head = co_await read_head(conn);
  answer.raw = answer.head;
  parse_head(answer.head, answer);
  // A 204 has no body, so waiting for a chunk would wait for bytes that never come.
  if (answer.head.rfind("HTTP/1.1 204 ", 0) == 0) co_return answer;
  EXPECT_NE(answer.head.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos)
      << answer.head;
  while (true) {
    std::string chunk = co_await read_chunk_into(conn, answer.raw);
    // Empty means the last chunk, or a connection that ended before a size line.
    if (chunk.empty()) break;
    answer.body += chunk;
  }
  co_return answer;
}

Async<Answer> ask(int port, std::string request) {
  TcpPtr conn = co_await connect_to(port);
  co_await conn->write(request);
  // The ten seconds cover reading the answer, not connecting or writing.
  Answer answer = co_await async::with_timeout(
      10'000, [&]() -> Async<Answer> { co_return co_await read_answer(*conn); });
  conn->close();
  co_return answer;
}

// Searches all of `seen`, so text split over two reads is found, and text already there returns
// without reading. Bytes after the match stay in `seen` for the next call. If the peer closes
// first, the result lacks `until`, so callers have to check it.
Async<std::string> read_until_seen(Tcp& conn, std::string& seen, std::string until,
                                   std::int64_t guard_ms) {
  co_return co_await async::with_timeout(guard_ms, [&]() -> Async<std::string> {
    while (seen.find(until) == std::string::npos) {
      std::string buf(4096, '\0');
      std::size_t n = co_await conn.read(buf);
      if (n == 0) break;
      seen.append(buf.data(), n);
    }
    co_return seen;
  });
}

Async<std::string> read_to_end(Tcp& conn, std::int64_t guard_ms) {
  co_return co_await async::with_timeout(guard_ms, [&]() -> Async<std::string> {
    std::string seen;
    while (true) {
      std::string buf(4096, '\0');
      std::size_t n = co_await conn.read(buf);
      if (n == 0) co_return seen;
      seen.append(buf.data(), n);
    }
  });
}

Async<Answer> exchange(int port, RawRequest request) {
  TcpPtr conn = co_await connect_to(port);
  co_await conn->write(request_text(request, port));
  std::string seen = co_await read_to_end(*conn);
  conn->close();
  co_return parse_answer(std::move(seen));
}

int blocking_connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // Limits each recv to 30 seconds, not the whole reply. A recv that times out returns -1, which
  // read_until takes as the end.
  timeval guard{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  return fd;
}

// A finished handshake is enough: the kernel completes it for a listening socket even before the
// program there calls accept.
bool accepts(int port) {
  int fd = blocking_connect(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

int bind_loopback(int port) {
  const int reuse = 1;
  int v4 = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::setsockopt(v4, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bool ok = ::bind(v4, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(v4, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  if (ok) {
    int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::setsockopt(v6, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in6 b{};
    b.sin6_family = AF_INET6;
    b.sin6_addr = in6addr_loopback;
    // Already in network byte order, so it is copied without htons.
    b.sin6_port = a.sin_port;
    ok = ::bind(v6, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0;
    ::close(v6);
  }
  ::close(v4);
  return ok ? ntohs(a.sin_port) : 0;
}

int free_port() {
  // A port the kernel picks for IPv4 may be taken on IPv6, so another is tried; 0 comes back only
  // after 100 failures.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (int port = bind_loopback(0)) return port;
  }
  return 0;
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error instead of a SIGPIPE that would end the test program.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string read_until(int fd, std::string& seen, const std::string& until) {
  // An empty `until` reads to the end. It needs its own test, because find("") matches at once.
  while (until.empty() || seen.find(until) == std::string::npos) {
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  return seen;
}

Answer http(int port, const RawRequest& request) {
  int fd = blocking_connect(port);
  // With no connection the Answer comes back with nothing filled in.
  if (fd < 0) return {};
  write_all(fd, request_text(request, port));
  std::string seen;
  read_until(fd, seen, "");
  ::close(fd);
  return parse_answer(seen);
}

}  // namespace tavik_testing
