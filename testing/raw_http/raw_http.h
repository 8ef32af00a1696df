// Raw HTTP for the tests of the executables' front doors: requests written byte by byte, answers
// read as they come on the wire and split into status, headers and the de-chunked body, so that
// a test sees exactly what was sent. Inside a test's event loop a client reads one answer by its
// framing on a connection it keeps open, or everything until the peer ends the stream; outside
// any loop (the tests of a child process) a blocking client on a plain socket does the latter.
// Every read has a limit, so a peer that never answers fails the test instead of holding it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "async/async.h"
#include "async/socket/tcp.h"

namespace tavik_testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One answer as it came.
struct Answer {
  int code = 0;
  std::string reason;
  Headers headers;
  // The head up to and including its empty line.
  std::string head;
  // The body with the chunked framing taken off.
  std::string body;
  // The whole answer as it came.
  std::string raw;

  // The value of the first header of that name; null when there is none.
  const std::string* header(const std::string& name) const;
};

// Requests as text, for a connection that stays open.

// A request head with "Host: localhost:<port>" and the given further header lines (each ended
// by CR LF), and a Content-Length body when there is one.
std::string request(const std::string& method, const std::string& target, int port,
                    const std::string& headers = "",
                    std::optional<std::string> body = std::nullopt);

// A JSON POST.
std::string post_json(const std::string& target, int port, const std::string& body);

// Requests as parts, each asking the server to close the connection after its answer.

struct RawRequest {
  std::string method = "GET";
  std::string target = "/";
  // "Host" is "127.0.0.1:<port>" unless given here (an empty value leaves it out).
  std::optional<std::string> host;
  Headers headers;
  std::optional<std::string> body;
};

std::string request_text(const RawRequest& r, int port);

RawRequest get(std::string target);

// A JSON POST.
RawRequest post_json(std::string target, std::string body);

// Answers read to their end.

// The text of the data of every complete chunk of a chunked body.
std::string dechunk(std::string_view body);

// Splits a whole answer; a chunked body is joined from its chunks.
Answer parse_answer(std::string raw);

// In a test's event loop.

async::Async<async::socket::TcpPtr> connect_to(int port);

// The head of the next answer on the connection, with its empty line.
async::Async<std::string> read_head(async::socket::Tcp& conn);

// One chunk's data, its framing checked; "" for the last chunk.
async::Async<std::string> read_chunk(async::socket::Tcp& conn);

// The next answer on the connection: a 204 has no body, every other answer a chunked one.
async::Async<Answer> read_answer(async::socket::Tcp& conn);

// Sends the request text on a new connection and reads one answer; fails the test after ten
// seconds instead of hanging.
async::Async<Answer> ask(int port, std::string request);

// Reads until the text holds `until`; fails after `guard_ms` instead of hanging.
async::Async<std::string> read_until_seen(async::socket::Tcp& conn, std::string& seen,
                                          std::string until, std::int64_t guard_ms = 20'000);

// Everything until the peer ends the stream; fails after `guard_ms` instead of hanging.
async::Async<std::string> read_to_end(async::socket::Tcp& conn, std::int64_t guard_ms = 20'000);

// One request on a fresh connection, read to the end (the request asks to close).
async::Async<Answer> exchange(int port, RawRequest request);

// Blocking, outside any event loop.

// A connection to the loopback port whose reads give up after 30 seconds; -1 when refused.
int blocking_connect(int port);

bool accepts(int port);

// Whether listeners could be opened on `port` on both loopback addresses now (as the daemon's
// port search probes it), or on the IPv4 one with port 0: then the port the system chose, and
// 0 when that fails. Like the executables' listeners, the probes reuse addresses, so a port
// whose closed connections linger counts as free.
int bind_loopback(int port);

// A port that nothing held on either loopback address a moment ago.
int free_port();

void write_all(int fd, const std::string& bytes);

// Reads until `until` has come (or the end); returns everything read.
std::string read_until(int fd, std::string& seen, const std::string& until);

// One request on a fresh connection, read to the end.
Answer http(int port, const RawRequest& request);

}  // namespace tavik_testing
