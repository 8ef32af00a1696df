// `Addr`: an IPv4 or IPv6 socket address with a port, and its parser.
//
// The value holds the system's own `sockaddr_in` (16 bytes) or `sockaddr_in6` (28 bytes); its
// byte count is the length handed to bind, connect, accept and getsockname. On this system the
// family is the first two bytes in native order and there is no length byte. Port and address
// bytes are in network order; flow information and scope id are 0.
//
// `Addr::parse` reads "a.b.c.d:port" (split at the last colon) or "[ipv6]:port"; octets, ports
// and groups follow the number syntax of `core/strconv` (base prefixes, one "_" between digits;
// a sign only on the port). Every malformed text raises `InvalidAddr`, and nothing else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace async::socket {

class InvalidAddr : public core::Error {
 public:
  std::string qualified_name() const override {
    return "tarrowlang/async/socket.InvalidAddr.InvalidAddr";
  }
  std::string to_string() const override { return "InvalidAddr"; }
};

class Addr {
 public:
  static constexpr std::size_t kIpv4Size = 16;
  static constexpr std::size_t kIpv6Size = 28;

  // Raises `InvalidAddr`.
  static Addr parse(std::string_view text);
  static Addr ipv4(std::uint32_t ip, std::uint16_t port);
  static Addr ipv6(const std::array<std::uint8_t, 16>& bytes, std::uint16_t port);
  // The zeroed structure of the family (4 or 6) with only the family set: the out-buffer of
  // accept and getsockname.
  static Addr empty(int family);

  // 6 for IPv6, else 4.
  int family() const;
  std::uint16_t port() const;
  // The IPv4 address in host order; 0 for IPv6.
  std::uint32_t ipv4_address() const;
  // The 16 address bytes; all zero for IPv4.
  std::array<std::uint8_t, 16> ipv6_bytes() const;
  // IPv6 with all 16 address bytes zero ("::").
  bool is_ipv6_wildcard() const;

  // The structure's bytes, as long as the structure.
  std::string_view bytes() const { return {data_.data(), size_}; }
  std::span<char> mutable_bytes() { return {data_.data(), size_}; }

  friend bool operator==(const Addr& a, const Addr& b) { return a.bytes() == b.bytes(); }

 private:
  Addr() = default;
  std::array<char, kIpv6Size> data_{};
  std::size_t size_ = 0;
};

}  // namespace async::socket
