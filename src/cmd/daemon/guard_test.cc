/*
 * Runs the host, origin and JSON checks in that order over a table of header sets and compares the
 * first refusal with the row's code, reason and body. A row with code 0 must pass all three. No
 * server is involved: the requests are built in memory and carry only headers.
 */
#include "cmd/daemon/guard.h"

#include <gtest/gtest.h>

#include <string>

#include "cmd/daemon/http_error.h"

namespace tavik::cmd::daemon {
namespace {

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
  // The first failing check decides. The rows with a foreign origin have no Content-Type either,
  // yet expect 403 and not 415, because the origin is checked before the type.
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
      // The own page under another loopback name, a charset, a type in capitals.
      {__LINE__,
       {{"host", "localhost:8090"},
        {"origin", "http://[::1]:8090"},
        {"content-type", "Application/JSON; charset=utf-8"}},
       0,
       "",
       ""},
      // Another port is another origin.
      {__LINE__,
       {{"host", "localhost:8090"}, {"origin", "http://localhost:8091"}},
       403,
       "Forbidden",
       R"({"error":{"code":-1,"message":"Origin not allowed: http://localhost:8091"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    async::http::Request request = request_with(c.headers);
    try {
      check_host(request);
      // The own port for all rows: origins on 3000 and 8091 are refused although they name
      // localhost, while [::1]:8090 passes for a request whose Host is localhost:8090.
      check_origin(request, 8090);
      check_json_body(request);
      // Reached only when no check threw, so a row that expects a refusal fails here. A row with 0
      // that is refused fails in the handler below, where the code is 403 or 415.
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
