/*
 * Opens listeners on the loopback addresses and decides which requests, paths and content types
 * are acceptable. The checks work on text alone and keep no state, so each can be called in any
 * order.
 */
#include "internal/exposure/exposure.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include "async/os_error/os_error.h"
#include "async/socket/addr.h"
#include "core/ascii_case.h"

namespace tavik::internal::exposure {

namespace socket = async::socket;

namespace {

// Empty text is refused, so a host ending in a bare ":" does not pass.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The machine has no IPv6 loopback to listen on.
bool no_ipv6(int errnum) {
  return errnum == EAFNOSUPPORT || errnum == EADDRNOTAVAIL || errnum == EPROTONOSUPPORT;
}

}  // namespace

// With port 0 the system picks the IPv4 port, and `bound` carries it to IPv6: if 40001 is drawn,
// the second listener asks for [::1]:40001. Without IPv6 the result holds one listener.
std::vector<socket::TcpServerPtr> listen_on_loopback(long long port) {
  const socket::Addr v4 = socket::Addr::parse("127.0.0.1:" + std::to_string(port));
  for (int attempt = 1;; ++attempt) {
    std::vector<socket::TcpServerPtr> listeners;
    listeners.push_back(socket::TcpServer::create(v4, false));
    const int bound = listeners.front()->addr().port();
    try {
      listeners.push_back(
          socket::TcpServer::create(socket::Addr::parse("[::1]:" + std::to_string(bound)), false));
    } catch (const async::OSError& e) {
      if (no_ipv6(e.errnum())) return listeners;
      // Closed before both a redraw and a rethrow, so a failed attempt does not keep its port. A
      // fixed port is not retried, since it would be the same one again.
      listeners.front()->close();
      // Someone holds the port the system gave us on the other loopback: draw another.
      if (e.errnum() == EADDRINUSE && v4.port() == 0 && attempt < kPortDrawAttempts) continue;
      throw;
    }
    return listeners;
  }
}

bool host_allowed(std::string_view host) {
  for (std::string_view name : kLoopbackNames) {
    if (host.size() < name.size() ||
        !core::equals_ignoring_ascii_case(host.substr(0, name.size()), name)) {
      continue;
    }
    // Only nothing or ":digits" may follow the name, so a longer host that merely begins with it
    // is refused.
    std::string_view rest = host.substr(name.size());
    if (rest.empty()) return true;
    if (rest.front() == ':' && all_digits(rest.substr(1))) return true;
  }
  return false;
}

bool origin_allowed(std::string_view origin, int port) {
  for (std::string_view name : kLoopbackNames) {
    if (origin == "http://" + std::string(name) + ":" + std::to_string(port)) return true;
  }
  return false;
}

// Cross-site requests pass only as a GET that navigates to a document. An absent header arrives as
// an empty view and does not count as cross-site.
bool fetch_allowed(bool is_get, const FetchMetadata& metadata) {
  if (metadata.site != "cross-site") return true;
  return is_get && metadata.mode == "navigate" && metadata.dest == "document";
}

bool fetch_allowed(const async::http::Request& request) {
  // The views point into the request's own headers, so they must not outlive it.
  auto value = [&](std::string_view name) -> std::string_view {
    const std::string* v = request.headers.get(name);
    return v ? std::string_view(*v) : std::string_view();
  };
  return fetch_allowed(request.method == async::http::RequestMethod::Get,
                       {value("sec-fetch-site"), value("sec-fetch-mode"), value("sec-fetch-dest")});
}

// Looks at the first character of each segment: "a/.b/c" is hidden once "a/" is removed, "a/b.c"
// is not.
bool names_hidden(std::string_view relative) {
  while (!relative.empty()) {
    if (relative.front() == '.') return true;
    const std::size_t slash = relative.find('/');
    if (slash == std::string_view::npos) return false;
    relative.remove_prefix(slash + 1);
  }
  return false;
}

bool is_json_content_type(std::string_view content_type) {
  std::string_view media = content_type.substr(0, content_type.find(';'));
  const std::size_t first = media.find_first_not_of(" \t");
  // A blank media type must leave here, because `substr` throws when given `npos` as its start.
  if (first == std::string_view::npos) return false;
  media = media.substr(first, media.find_last_not_of(" \t") - first + 1);
  return core::equals_ignoring_ascii_case(media, "application/json");
}

// The slash test keeps "/a/bc" out of "/a/b". Root is handled apart because it already ends in the
// slash. Nothing is resolved, so ".." counts as plain text.
bool lies_within(std::string_view inner, std::string_view outer) {
  if (outer == "/") return !inner.empty() && inner.front() == '/';
  return inner == outer || (inner.size() > outer.size() && inner.substr(0, outer.size()) == outer &&
                            inner[outer.size()] == '/');
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where `char` is signed, UTF-8 bytes would be negative and fall below 0x20; the cast lets
    // them through unescaped.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace tavik::internal::exposure
