#include "internal/exposure/exposure.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "async/os_error/os_error.h"
#include "async/socket/addr.h"
#include "testing/runtime/loop_check.h"

namespace tavik::internal::exposure {
namespace {

using async::socket::Addr;
using async::socket::TcpServerPtr;

TEST(Exposure, HostAllowed) {
  struct Case {
    int line;
    std::string host;
    bool allowed;
  };
  const Case cases[] = {
      {__LINE__, "localhost", true},
      {__LINE__, "localhost:8090", true},
      {__LINE__, "LocalHost:1", true},
      {__LINE__, "127.0.0.1", true},
      {__LINE__, "127.0.0.1:41000", true},
      {__LINE__, "[::1]", true},
      {__LINE__, "[::1]:80", true},
      {__LINE__, "", false},
      {__LINE__, "localhost:", false},
      {__LINE__, "localhost:80a", false},
      {__LINE__, "localhost.evil.example", false},
      {__LINE__, "evil.example", false},
      {__LINE__, "127.0.0.2", false},
      {__LINE__, "127.0.0.1.nip.io:80", false},
      {__LINE__, "::1", false},
      {__LINE__, "0.0.0.0:80", false},
      // Two Host lines arrive joined: never one loopback name.
      {__LINE__, "localhost:1, localhost:1", false},
      {__LINE__, " localhost", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(host_allowed(c.host), c.allowed);
  }
}

TEST(Exposure, OriginAllowed) {
  struct Case {
    int line;
    std::string origin;
    bool allowed;
  };
  const Case cases[] = {
      {__LINE__, "http://localhost:4100", true},
      {__LINE__, "http://127.0.0.1:4100", true},
      {__LINE__, "http://[::1]:4100", true},
      {__LINE__, "http://localhost:4101", false},
      {__LINE__, "http://localhost", false},
      {__LINE__, "https://localhost:4100", false},
      {__LINE__, "http://localhost:4100/", false},
      {__LINE__, "http://evil.example", false},
      {__LINE__, "null", false},
      {__LINE__, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(origin_allowed(c.origin, 4100), c.allowed);
  }
}

TEST(Exposure, JsonContentType) {
  struct Case {
    int line;
    std::string value;
    bool json;
  };
  const Case cases[] = {
      {__LINE__, "application/json", true},
      {__LINE__, "application/json; charset=utf-8", true},
      {__LINE__, "Application/JSON;charset=UTF-8", true},
      {__LINE__, " application/json ", true},
      {__LINE__, "text/plain", false},
      {__LINE__, "text/plain; application/json", false},
      {__LINE__, "application/jsonx", false},
      {__LINE__, "application/x-www-form-urlencoded", false},
      {__LINE__, "multipart/form-data; boundary=x", false},
      {__LINE__, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(is_json_content_type(c.value), c.json);
  }
}

TEST(Exposure, FetchAllowed) {
  struct Case {
    int line;
    bool is_get;
    FetchMetadata metadata;
    bool allowed;
  };
  const Case cases[] = {
      {__LINE__, true, {}, true},
      {__LINE__, false, {}, true},
      {__LINE__, true, {"same-origin", "no-cors", "script"}, true},
      {__LINE__, true, {"same-site", "no-cors", "script"}, true},
      {__LINE__, true, {"none", "navigate", "document"}, true},
      {__LINE__, false, {"same-origin", "cors", "empty"}, true},
      {__LINE__, true, {"cross-site", "navigate", "document"}, true},
      {__LINE__, true, {"cross-site", "no-cors", "script"}, false},
      {__LINE__, true, {"cross-site", "no-cors", "image"}, false},
      {__LINE__, true, {"cross-site", "cors", "empty"}, false},
      {__LINE__, true, {"cross-site", "navigate", "iframe"}, false},
      {__LINE__, true, {"cross-site", "navigate", ""}, false},
      {__LINE__, true, {"cross-site", "", ""}, false},
      // A form another site submits navigates too, but it is no link to a page.
      {__LINE__, false, {"cross-site", "navigate", "document"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(fetch_allowed(c.is_get, c.metadata), c.allowed);
  }
}

TEST(Exposure, NamesHidden) {
  struct Case {
    int line;
    std::string relative;
    bool hidden;
  };
  const Case cases[] = {
      {__LINE__, "", false},           {__LINE__, "index.html", false},
      {__LINE__, "a/b.c/d", false},    {__LINE__, "a.b", false},
      {__LINE__, ".env", true},        {__LINE__, ".git/config", true},
      {__LINE__, "sub/.hidden", true}, {__LINE__, "a/.vornagent/models/models.json", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(names_hidden(c.relative), c.hidden);
  }
}

TEST(Exposure, LiesWithin) {
  struct Case {
    int line;
    std::string inner;
    std::string outer;
    bool within;
  };
  const Case cases[] = {
      {__LINE__, "/srv/www", "/srv/www", true},     {__LINE__, "/srv/www/a/b", "/srv/www", true},
      {__LINE__, "/srv/www2/a", "/srv/www", false}, {__LINE__, "/srv", "/srv/www", false},
      {__LINE__, "/etc/passwd", "/", true},         {__LINE__, "/", "/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(lies_within(c.inner, c.outer), c.within);
  }
}

TEST(Exposure, Printable) {
  struct Case {
    int line;
    std::string text;
    std::string printed;
  };
  const Case cases[] = {
      {__LINE__, "/index.html?a=1", "/index.html?a=1"},
      {__LINE__, "/a\nb", "/a\\x0ab"},
      {__LINE__, "/a\r\n[INFO] forged", "/a\\x0d\\x0a[INFO] forged"},
      {__LINE__, std::string("/\0\x1b[2J\x7f", 7), "/\\x00\\x1b[2J\\x7f"},
      {__LINE__, "/caf\xc3\xa9", "/caf\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(printable(c.text), c.printed);
  }
}

bool is_loopback(const Addr& addr) {
  if (addr.family() == 4) return addr.ipv4_address() == 0x7f000001u;
  std::array<std::uint8_t, 16> one{};
  one[15] = 1;
  return addr.ipv6_bytes() == one;
}

TEST(Exposure, ListensOnTheLoopbackAddressesOnlyOnOnePort) {
  tavik_testing::run_loop([&]() -> async::Async<void> {
    std::vector<TcpServerPtr> listeners = listen_on_loopback(0);
    EXPECT_FALSE(listeners.empty());
    if (listeners.empty()) co_return;
    EXPECT_LE(listeners.size(), 2u);
    const int port = listeners.front()->addr().port();
    EXPECT_NE(port, 0);
    EXPECT_EQ(listeners.front()->addr().family(), 4);
    for (const TcpServerPtr& l : listeners) {
      EXPECT_TRUE(is_loopback(l->addr()));
      EXPECT_FALSE(l->addr().is_ipv6_wildcard());
      EXPECT_EQ(l->addr().port(), port);
    }
    if (listeners.size() == 2) EXPECT_EQ(listeners.back()->addr().family(), 6);

    // The same port again is taken.
    int errnum = 0;
    try {
      listen_on_loopback(port);
    } catch (const async::OSError& e) {
      errnum = e.errnum();
    }
    EXPECT_EQ(errnum, EADDRINUSE);
    for (const TcpServerPtr& l : listeners) l->close();
    co_return;
  });
}

TEST(Exposure, APortOutsideTheRangeIsNoAddress) {
  for (long long port : {-1LL, 65536LL, 70000LL}) {
    SCOPED_TRACE(port);
    EXPECT_THROW(listen_on_loopback(port), async::socket::InvalidAddr);
  }
}

}  // namespace
}  // namespace tavik::internal::exposure
