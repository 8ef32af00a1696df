#include "cmd/daemon/guard.h"

#include <gtest/gtest.h>

#include <string>

#include "cmd/daemon/http_error.h"

namespace tavik::cmd::daemon {
namespace {

TEST(Guard, LoopbackHostNames) {
  struct Case {
    int line;
    std::string host;
    bool want;
  };
  const Case cases[] = {
      {__LINE__, "localhost", true},
      {__LINE__, "localhost:8090", true},
      {__LINE__, "LocalHost:1", true},
      {__LINE__, "127.0.0.1:9000", true},
      {__LINE__, "127.0.0.1", true},
      {__LINE__, "[::1]:8090", true},
      {__LINE__, "[::1]", true},
      {__LINE__, "", false},
      {__LINE__, "evil.example", false},
      {__LINE__, "evil.example:8090", false},
      {__LINE__, "localhost.evil.example:8090", false},
      {__LINE__, "127.0.0.2:8090", false},
      {__LINE__, "0.0.0.0:8090", false},
      {__LINE__, "::1", false},
      {__LINE__, "localhost:", false},
      {__LINE__, "localhost:80a", false},
      {__LINE__, "localhost:123456", false},
      // Two Host headers arrive joined.
      {__LINE__, "localhost:8090, evil.example", false},
      {__LINE__, "user@localhost:8090", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(is_loopback_host(c.host), c.want);
  }
}

TEST(Guard, JsonMediaTypes) {
  struct Case {
    int line;
    std::string value;
    bool want;
  };
  const Case cases[] = {
      {__LINE__, "application/json", true},
      {__LINE__, "application/json; charset=utf-8", true},
      {__LINE__, "Application/JSON;charset=UTF-8", true},
      {__LINE__, " application/json ", true},
      {__LINE__, "text/plain", false},
      {__LINE__, "application/x-www-form-urlencoded", false},
      {__LINE__, "multipart/form-data; boundary=x", false},
      {__LINE__, "application/jsonp", false},
      {__LINE__, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(is_json_media_type(c.value), c.want);
  }
}

async::http::Request request_with(async::http::HeaderMap headers) {
  async::http::Request request;
  request.headers = std::move(headers);
  return request;
}

TEST(Guard, RefusalsAre403And415WithErrorBodies) {
  struct Case {
    int line;
    async::http::HeaderMap headers;
    // Which check refuses, and with what.
    int code;
    std::string reason;
    std::string body;
  };
  const Case cases[] = {
      {__LINE__, {}, 403, "Forbidden", R"({"error":{"code":-1,"message":"Missing Host header"}})"},
      {__LINE__,
       {{"host", "evil.example"}},
       403,
       "Forbidden",
       R"({"error":{"code":-1,"message":"Host not allowed: evil.example"}})"},
      {__LINE__,
       {{"host", "localhost:8090"}, {"origin", "http://evil.example"}},
       403,
       "Forbidden",
       R"({"error":{"code":-1,"message":"Origin not allowed: http://evil.example"}})"},
      {__LINE__,
       {{"host", "localhost:8090"}, {"origin", "http://localhost:3000"}},
       403,
       "Forbidden",
       R"({"error":{"code":-1,"message":"Origin not allowed: http://localhost:3000"}})"},
      {__LINE__,
       {{"host", "localhost:8090"}, {"origin", "null"}},
       403,
       "Forbidden",
       R"({"error":{"code":-1,"message":"Origin not allowed: null"}})"},
      {__LINE__,
       {{"host", "localhost:8090"}, {"content-type", "text/plain"}},
       415,
       "UnsupportedMediaType",
       R"({"error":{"code":-1,"message":"Expected Content-Type: application/json"}})"},
      {__LINE__,
       {{"host", "localhost:8090"}},
       415,
       "UnsupportedMediaType",
       R"({"error":{"code":-1,"message":"Expected Content-Type: application/json"}})"},
      {__LINE__,
       {{"host", "127.0.0.1:8090"},
        {"origin", "http://127.0.0.1:8090"},
        {"content-type", "application/json"}},
       0,
       "",
       ""},
      {__LINE__,
       {{"host", "localhost:8090"},
        {"origin", "HTTP://LOCALHOST:8090"},
        {"content-type", "application/json"}},
       0,
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    async::http::Request request = request_with(c.headers);
    try {
      check_host(request);
      check_origin(request);
      check_json_body(request);
      EXPECT_EQ(c.code, 0);
    } catch (const HttpError& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.reason(), c.reason);
      EXPECT_EQ(e.body(), c.body);
    }
  }
}

}  // namespace
}  // namespace tavik::cmd::daemon
