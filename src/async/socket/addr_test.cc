/*
 * Checks the address parser against tables of accepted and refused text, then the raw byte layout
 * of the result. Rows carry their source line, which SCOPED_TRACE prints on a failure, so a broken
 * case can be found from the loop.
 */
#include "async/socket/addr.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace async::socket {
namespace {

// For IPv6 the whole array is compared, and elements left out of a row are zero: "[0xff::]" lists
// two bytes and expects fourteen zeros after them.
struct Good {
  int line;
  std::string text;
  int family;
  std::array<std::uint8_t, 16> bytes;  // IPv4: the first 4
  std::uint16_t port;
};

TEST(Addr, Parse) {
  const Good cases[] = {
      {__LINE__, "127.0.0.1:8080", 4, {127, 0, 0, 1}, 8080},
      {__LINE__, "1.2.3.4:+80", 4, {1, 2, 3, 4}, 80},
      {__LINE__, "1.2.3.4:0x50", 4, {1, 2, 3, 4}, 80},
      {__LINE__, "1.2.3.4:-0", 4, {1, 2, 3, 4}, 0},
      {__LINE__, "010.0.0.1:1", 4, {10, 0, 0, 1}, 1},
      {__LINE__, "0x7f.0.0.1:1", 4, {127, 0, 0, 1}, 1},
      {__LINE__, "1.2.3.4:65535", 4, {1, 2, 3, 4}, 65535},
      {__LINE__, "[::]:0", 6, {}, 0},
      {__LINE__, "[::1]:443", 6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 443},
      {__LINE__,
       "[::ffff:1.2.3.4]:443",
       6,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4},
       443},
      {__LINE__, "[1:2:3:4:5:6:7:8]:1", 6, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}, 1},
      {__LINE__, "[1:2:3:4:5:6:7::]:1", 6, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0}, 1},
      {__LINE__, "[1:2:3:4:5:6:1.2.3.4]:1", 6, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 1, 2, 3, 4}, 1},
      {__LINE__,
       "[fe80::abcd]:2",
       6,
       {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xab, 0xcd},
       2},
      {__LINE__, "[0xff::]:2", 6, {0, 0xff}, 2},
  };
  for (const Good& c : cases) {
    SCOPED_TRACE(c.line);
    Addr a = Addr::parse(c.text);
    EXPECT_EQ(a.family(), c.family);
    EXPECT_EQ(a.port(), c.port);
    if (c.family == 4) {
      EXPECT_EQ(a.bytes().size(), 16u);
      std::uint32_t ip = (std::uint32_t{c.bytes[0]} << 24) | (std::uint32_t{c.bytes[1]} << 16) |
                         (std::uint32_t{c.bytes[2]} << 8) | c.bytes[3];
      EXPECT_EQ(a.ipv4_address(), ip);
    } else {
      EXPECT_EQ(a.bytes().size(), 28u);
      EXPECT_EQ(a.ipv6_bytes(), c.bytes);
    }
  }
}

TEST(Addr, ParseRefusesMalformedText) {
  struct Bad {
    int line;
    std::string text;
  };
  // The rows fail at different stages. "[1:2:3:4:5:6:7:8::]" leaves no group for "::" to fill,
  // "[1:::]" splits into "1" and ":", whose pieces are empty groups, and "1%en0" is longer than
  // four characters. The port of twenty nines does not fit in 64 bits, so it shows that the number
  // parser's own error also comes out as InvalidAddr.
  const Bad cases[] = {
      {__LINE__, "localhost:80"},
      {__LINE__, "1.2.3.4"},
      {__LINE__, ":80"},
      {__LINE__, "[::1]"},
      {__LINE__, "[::1]:"},
      {__LINE__, "1.2.3:80"},
      {__LINE__, "1.2.3.4.5:80"},
      {__LINE__, "256.0.0.1:80"},
      {__LINE__, "1.2.3.4:65536"},
      {__LINE__, "[1:2:3:4:5:6:7]:1"},
      {__LINE__, "[1:2:3:4:5:6:7:8::]:1"},
      {__LINE__, "[1::2::3]:1"},
      {__LINE__, "[12345::]:1"},
      {__LINE__, "[fe80::1%en0]:80"},
      {__LINE__, "[:1::]:1"},
      {__LINE__, "[1:::]:1"},
      {__LINE__, "+1.2.3.4:1"},
      {__LINE__, "1.2.3.4:99999999999999999999"},
      {__LINE__, ""},
      {__LINE__, "[::1]x:1"},
      {__LINE__, "1.2.3.4:1_"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_THROW(Addr::parse(c.text), InvalidAddr);
  }
}

TEST(Addr, LayoutHasNoLengthByte) {
  // Port 258 is 0x0102, so its two bytes differ and a swapped order would show: network order puts
  // 1 before 2.
  Addr a = Addr::parse("1.2.3.4:258");
  std::string_view b = a.bytes();
  // Family AF_INET (2) in native order in the first two bytes, then the port in network order.
  EXPECT_EQ(static_cast<unsigned char>(b[0]) | (static_cast<unsigned char>(b[1]) << 8), 2);
  EXPECT_EQ(static_cast<unsigned char>(b[2]), 1);
  EXPECT_EQ(static_cast<unsigned char>(b[3]), 2);
  EXPECT_EQ(Addr::empty(6).family(), 6);
  EXPECT_EQ(Addr::empty(6).bytes().size(), 28u);
  EXPECT_TRUE(Addr::parse("[::]:1").is_ipv6_wildcard());
  EXPECT_FALSE(Addr::parse("[::1]:1").is_ipv6_wildcard());
  EXPECT_EQ(InvalidAddr().to_string(), "InvalidAddr");
}

}  // namespace
}  // namespace async::socket
