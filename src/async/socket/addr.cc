/*
 * Turns address text into the system's socket structures and reads fields back out of them.
 * Addr::parse chooses the IPv6 path on a leading "[" and the IPv4 path otherwise; both cut off the
 * port, decode the address to bytes in network order and finish in Addr::ipv4 or Addr::ipv6, which
 * fill the stored buffer. Helpers throw InvalidAddr or let the number parser's error rise to
 * parse, which converts it.
 */
#include "async/socket/addr.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "core/strconv.h"

namespace async::socket {
namespace {

// Keeps empty pieces, so the result has at least one element: "1..2" split at "." gives "1", ""
// and "2", and empty text gives one empty piece. Callers rely on this to refuse doubled or stray
// separators.
std::vector<std::string_view> split(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + sep.size();
  }
}

std::uint16_t parse_port(std::string_view text) {
  if (text.empty()) throw InvalidAddr();
  // Parsed as signed so that "+80" and "-0" are accepted, while "-1" falls to the range check.
  // Base 0 lets a prefix choose the base: "0x50" is 80.
  std::int64_t v = core::parse_int64(text, 0);
  if (v < 0 || v > 65535) throw InvalidAddr();
  return static_cast<std::uint16_t>(v);
}

// Reads one dotted part of an IPv4 address. A leading zero does not mean base 8: "010" gives 10,
// while "0x7f" gives 127.
std::uint8_t parse_octal(std::string_view text) {
  std::uint64_t v = core::parse_uint64(text, 0);
  if (v >= 256) throw InvalidAddr();
  return static_cast<std::uint8_t>(v);
}

std::array<std::uint8_t, 4> parse_ipv4_to_bytes(std::string_view text) {
  std::vector<std::string_view> parts = split(text, ".");
  if (parts.size() != 4) throw InvalidAddr();
  std::array<std::uint8_t, 4> out;
  for (std::size_t i = 0; i < 4; ++i) out[i] = parse_octal(parts[i]);
  return out;
}

void parse_ipv6_group(std::string_view text, std::uint8_t* out) {
  // The length limit counts a prefix too, so "0xff" just fits and "12345" is refused.
  if (text.empty() || text.size() > 4) throw InvalidAddr();
  std::uint64_t v = core::parse_uint64(text, 16);
  if (v > 0xffff) throw InvalidAddr();
  out[0] = static_cast<std::uint8_t>(v >> 8);
  out[1] = static_cast<std::uint8_t>(v & 0xff);
}

void parse_full_ipv6_to_bytes(std::string_view text, std::array<std::uint8_t, 16>& out) {
  std::vector<std::string_view> parts = split(text, ":");
  if (parts.back().find('.') != std::string_view::npos) {
    // The dotted tail fills four bytes, as much as two groups, so six groups come before it: 6 * 2
    // + 4 = 16.
    if (parts.size() != 7) throw InvalidAddr();
    for (std::size_t i = 0; i < 6; ++i) parse_ipv6_group(parts[i], &out[2 * i]);
    std::array<std::uint8_t, 4> quad = parse_ipv4_to_bytes(parts[6]);
    std::memcpy(&out[12], quad.data(), 4);
  } else {
    if (parts.size() != 8) throw InvalidAddr();
    for (std::size_t i = 0; i < 8; ++i) parse_ipv6_group(parts[i], &out[2 * i]);
  }
}

void parse_compressed_ipv6_to_bytes(std::string_view left, std::string_view right,
                                    std::array<std::uint8_t, 16>& out) {
  std::vector<std::string_view> lg, rg;
  // An empty side means no groups. Splitting it would give one empty piece, which parse_ipv6_group
  // refuses, and "::1" would fail.
  if (!left.empty()) lg = split(left, ":");
  if (!right.empty()) rg = split(right, ":");
  std::optional<std::array<std::uint8_t, 4>> quad;
  if (!rg.empty() && rg.back().find('.') != std::string_view::npos) {
    quad = parse_ipv4_to_bytes(rg.back());
    rg.pop_back();
  }
  std::size_t count = lg.size() + rg.size() + (quad ? 2 : 0);
  // The "::" must stand for at least one group, so eight written groups beside it are too many.
  if (count > 7) throw InvalidAddr();
  std::size_t at = 0;
  for (std::string_view g : lg) {
    parse_ipv6_group(g, &out[at]);
    at += 2;
  }
  at += 2 * (8 - count);
  for (std::string_view g : rg) {
    parse_ipv6_group(g, &out[at]);
    at += 2;
  }
  if (quad) std::memcpy(&out[at], quad->data(), 4);
}

std::array<std::uint8_t, 16> parse_ipv6_to_bytes(std::string_view text) {
  std::array<std::uint8_t, 16> out{};
  if (text == "::") return out;
  std::vector<std::string_view> pieces = split(text, "::");
  if (pieces.size() == 1) {
    parse_full_ipv6_to_bytes(text, out);
  } else if (pieces.size() == 2) {
    parse_compressed_ipv6_to_bytes(pieces[0], pieces[1], out);
  } else {
    throw InvalidAddr();
  }
  return out;
}

Addr try_parse_ipv4(std::string_view text) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) throw InvalidAddr();
  std::uint16_t port = parse_port(text.substr(colon + 1));
  std::array<std::uint8_t, 4> b = parse_ipv4_to_bytes(text.substr(0, colon));
  std::uint32_t ip =
      (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  return Addr::ipv4(ip, port);
}

Addr try_parse_ipv6(std::string_view text) {
  std::size_t close = text.rfind(']');
  if (close == std::string_view::npos) throw InvalidAddr();
  std::string_view after = text.substr(close + 1);
  if (after.empty() || after[0] != ':') throw InvalidAddr();
  // The caller has seen "[" at position 0, so close is at least 1 and the length cannot wrap
  // around.
  std::array<std::uint8_t, 16> bytes = parse_ipv6_to_bytes(text.substr(1, close - 1));
  return Addr::ipv6(bytes, parse_port(after.substr(1)));
}

}  // namespace

Addr Addr::parse(std::string_view text) {
  try {
    if (!text.empty() && text[0] == '[') return try_parse_ipv6(text);
    return try_parse_ipv4(text);
  } catch (const core::StrConvError&) {
    throw InvalidAddr();
  }
}

Addr Addr::ipv4(std::uint32_t ip, std::uint16_t port) {
  Addr a;
  // Zeroed first, because operator== compares the raw bytes, including the padding at the end of
  // the structure.
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = htonl(ip);
  static_assert(sizeof sin == kIpv4Size);
  std::memcpy(a.data_.data(), &sin, sizeof sin);
  a.size_ = sizeof sin;
  return a;
}

Addr Addr::ipv6(const std::array<std::uint8_t, 16>& bytes, std::uint16_t port) {
  Addr a;
  sockaddr_in6 sin6{};
  sin6.sin6_family = AF_INET6;
  sin6.sin6_port = htons(port);
  std::memcpy(&sin6.sin6_addr, bytes.data(), 16);
  static_assert(sizeof sin6 == kIpv6Size);
  std::memcpy(a.data_.data(), &sin6, sizeof sin6);
  a.size_ = sizeof sin6;
  return a;
}

Addr Addr::empty(int family) {
  // A family other than 6 gives the IPv4 form.
  return family == 6 ? ipv6({}, 0) : ipv4(0, 0);
}

int Addr::family() const {
  sa_family_t f;
  // Copied out rather than read through a cast pointer, as the char buffer promises no alignment
  // for the system's types.
  std::memcpy(&f, data_.data(), sizeof f);
  return f == AF_INET6 ? 6 : 4;
}

std::uint16_t Addr::port() const {
  // sin_port and sin6_port sit at the same offset.
  static_assert(offsetof(sockaddr_in, sin_port) == offsetof(sockaddr_in6, sin6_port));
  std::uint16_t p;
  std::memcpy(&p, data_.data() + offsetof(sockaddr_in, sin_port), sizeof p);
  return ntohs(p);
}

std::uint32_t Addr::ipv4_address() const {
  if (family() == 6) return 0;
  std::uint32_t ip;
  std::memcpy(&ip, data_.data() + offsetof(sockaddr_in, sin_addr), sizeof ip);
  return ntohl(ip);
}

std::array<std::uint8_t, 16> Addr::ipv6_bytes() const {
  std::array<std::uint8_t, 16> out{};
  if (family() == 6) std::memcpy(out.data(), data_.data() + offsetof(sockaddr_in6, sin6_addr), 16);
  return out;
}

bool Addr::is_ipv6_wildcard() const {
  if (family() != 6) return false;
  std::array<std::uint8_t, 16> b = ipv6_bytes();
  for (std::uint8_t x : b) {
    if (x != 0) return false;
  }
  return true;
}

}  // namespace async::socket
