// What the two executables let reach them from outside, and how: the safe form of a local
// service.
//
// Both serve one user on one machine, so they listen on the loopback addresses only, never the
// wildcard; a page of another site that the user's browser opens must not drive them either, so
// a request names a loopback host (a DNS name re-bound to 127.0.0.1 does not pass) and a
// request that a page sends carries an Origin that must be the service's own. No answer
// carries a CORS header, so a browser lets no other origin read one.
//
// A page of another site can still ask without an Origin: a <script>, <img> or <link> of
// its own that names one of our files, or a GET it leads the browser to. A browser marks each
// request with fetch metadata ("Sec-Fetch-Site" and friends), so a request that says it comes
// from another site is refused on every route, unless it is the user following a link to a
// page; and every file and page we serve tells the browser that no other origin may use it
// ("Cross-Origin-Resource-Policy: same-origin") nor read it as another type than the one sent
// ("X-Content-Type-Options: nosniff"). Hidden files (".git", ".env", ".vornagent", which holds
// a catalogue's keys) are never served.
//
// The checks are plain functions of the header values; the routes decide which request needs
// which (static files stay open to every Origin, a request without Host or Origin passes: a
// browser always sends Host, and sends Origin with every request that could change something).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "async/http/message.h"
#include "async/socket/tcp_server.h"

namespace tavik::internal::exposure {

// The loopback host names a request may carry in Host and Origin.
inline constexpr std::string_view kLoopbackNames[] = {"localhost", "127.0.0.1", "[::1]"};

// Larger than any chat message or module path a client posts, small enough that a request
// body, which the routes hold whole, never weighs on the process.
inline constexpr std::size_t kMaxRequestBodyBytes = std::size_t{16} << 20;

// How often a free port is drawn anew when the IPv4 port the system chose is taken on the IPv6
// loopback by someone else.
inline constexpr int kPortDrawAttempts = 8;

// Opens the listeners of a service: 127.0.0.1 and, where the machine has IPv6, [::1], both on
// one port. With port 0 the system chooses it for the first listener, and the second takes the
// same. Raises `InvalidAddr` for a port outside 0 to 65535 and the `OSError` of the first
// listener, or of the second when the machine has IPv6 but the port is taken there.
std::vector<async::socket::TcpServerPtr> listen_on_loopback(long long port);

// Whether a Host value names a loopback host: one of `kLoopbackNames` (letter case ignored),
// alone or followed by ":" and a port of decimal digits.
bool host_allowed(std::string_view host);

// Whether an Origin value is the service's own on `port`: "http://", a loopback name and
// ":" + the port.
bool origin_allowed(std::string_view origin, int port);

// What every answer of a static file or page carries besides its "Content-Type".
inline constexpr std::pair<std::string_view, std::string_view> kFileHeaders[] = {
    {"X-Content-Type-Options", "nosniff"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
};

// The fetch metadata a browser sends with a request (empty: the header is absent).
struct FetchMetadata {
  std::string_view site;  // "Sec-Fetch-Site"
  std::string_view mode;  // "Sec-Fetch-Mode"
  std::string_view dest;  // "Sec-Fetch-Dest"
};

// Whether a request may be answered by what its fetch metadata says: anything but
// "Sec-Fetch-Site: cross-site" may; a cross-site one only as a top-level navigation (`is_get`,
// "Sec-Fetch-Mode: navigate" and "Sec-Fetch-Dest: document"), which is a person opening a link.
// A request without the metadata (a program, an older browser) may.
bool fetch_allowed(bool is_get, const FetchMetadata& metadata);
// The same of a request's method and headers.
bool fetch_allowed(const async::http::Request& request);

// The text of the refusal of a request that `fetch_allowed` refuses.
inline constexpr std::string_view kCrossSiteRefused = "Cross-site request not allowed";

// Whether a path below a served root ("a/b", no "." or ".." components left) names a hidden
// component: one that begins with ".".
bool names_hidden(std::string_view relative);

// Whether a Content-Type value is JSON: the media type "application/json" (letter case
// ignored), with or without parameters.
bool is_json_content_type(std::string_view content_type);

// Whether the path `inner` is the directory `outer` or lies below it; both are real paths
// (absolute, links resolved), so the test is one of text.
bool lies_within(std::string_view inner, std::string_view outer);

// The text with every control character (below U+0020, and U+007F) written as "\x" and two
// hexadecimal digits, so that text from a request printed in a line
// can neither end the line nor forge another.
std::string printable(std::string_view text);

}  // namespace tavik::internal::exposure
