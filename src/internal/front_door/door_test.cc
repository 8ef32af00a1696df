#include "internal/front_door/door.h"

#include <gtest/gtest.h>

#include <string>

namespace tavik::internal::front_door {
namespace {

constexpr char kTestError[] = "test/front_door.HttpError.HttpError";
using TestError = NamedErrorAnswer<kTestError>;

std::string unknown_body(const async::http::Request& request) {
  return compact(error_body("Unknown endpoint: " + request.path));
}

std::string expected_json(const std::string*) {
  return "Expected JSON";
}

// The two ways the executables' doors differ in their checks: the daemon's (Host required) and
// the server's (a request without Host passes).
Door door(MissingHost missing_host) {
  return Door({.raise_as = raising<TestError>,
               .print = [](const std::string&) {},
               .unknown_endpoint_body = unknown_body,
               .missing_host = missing_host,
               .not_json_message = expected_json});
}

async::http::Request request_with(async::http::HeaderMap headers, std::string method = "GET") {
  async::http::Request request;
  request.method =
      method == "GET" ? async::http::RequestMethod::Get : async::http::RequestMethod::Post;
  request.path = "/x";
  request.headers = std::move(headers);
  return request;
}

std::string body_of(const std::string& message) {
  return R"({"error":{"code":-1,"message":")" + message + R"("}})";
}

TEST(Door, RefusalsAre403And415WithErrorBodiesOfTheExecutablesOwnType) {
  struct Case {
    int line;
    async::http::HeaderMap headers;
    // Which check refuses (0: none), and with what message, with Host required and without.
    int code;
    std::string message;
    int code_without_host_rule;
  };
  const std::string xsite_script = "cross-site";
  const Case cases[] = {
      {__LINE__, {}, 403, "Missing Host header", 415},
      {__LINE__, {{"host", "evil.example"}}, 403, "Host not allowed: evil.example", 403},
      {__LINE__,
       {{"host", "127.0.0.1.nip.io:8090"}},
       403,
       "Host not allowed: 127.0.0.1.nip.io:8090",
       403},
      {__LINE__,
       {{"host", "localhost:8090"}, {"origin", "http://evil.example"}},
       403,
       "Origin not allowed: http://evil.example",
       403},
      {__LINE__,
       {{"host", "localhost:8090"}, {"origin", "http://localhost:3000"}},
       403,
       "Origin not allowed: http://localhost:3000",
       403},
      {__LINE__,
       {{"host", "localhost:8090"}, {"origin", "null"}},
       403,
       "Origin not allowed: null",
       403},
      // Another port is another origin.
      {__LINE__,
       {{"host", "localhost:8090"}, {"origin", "http://localhost:8091"}},
       403,
       "Origin not allowed: http://localhost:8091",
       403},
      {__LINE__,
       {{"host", "localhost:8090"},
        {"sec-fetch-site", "cross-site"},
        {"sec-fetch-mode", "no-cors"}},
       403,
       "Cross-site request not allowed",
       403},
      {__LINE__,
       {{"host", "localhost:8090"}, {"content-type", "text/plain"}},
       415,
       "Expected JSON",
       415},
      {__LINE__, {{"host", "localhost:8090"}}, 415, "Expected JSON", 415},
      {__LINE__,
       {{"host", "127.0.0.1:8090"},
        {"origin", "http://127.0.0.1:8090"},
        {"content-type", "application/json"}},
       0,
       "",
       0},
      // The own page under another loopback name, a charset, a type in capitals.
      {__LINE__,
       {{"host", "[::1]:8090"},
        {"origin", "http://[::1]:8090"},
        {"content-type", "Application/JSON; charset=utf-8"}},
       0,
       "",
       0},
  };
  for (MissingHost rule : {MissingHost::Refused, MissingHost::Allowed}) {
    const Door d = door(rule);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      const int code = rule == MissingHost::Refused ? c.code : c.code_without_host_rule;
      const async::http::Request request = request_with(c.headers, "POST");
      try {
        d.check_host(request);
        d.check_fetch_site(request);
        d.check_origin(request, 8090);
        d.check_json_body(request);
        EXPECT_EQ(code, 0);
      } catch (const TestError& e) {
        EXPECT_EQ(e.code(), code);
        EXPECT_EQ(e.reason(), code == 403 ? "Forbidden" : "UnsupportedMediaType");
        EXPECT_EQ(e.body(), body_of(code == c.code ? c.message : "Expected JSON"));
        EXPECT_EQ(e.to_string(), kTestError);
      }
    }
  }
}

TEST(Door, AnOtherSitesLinkToAPageIsTheOneCrossSiteRequestLetThrough) {
  const Door d = door(MissingHost::Refused);
  async::http::Request link = request_with({{"sec-fetch-site", "cross-site"},
                                            {"sec-fetch-mode", "navigate"},
                                            {"sec-fetch-dest", "document"}});
  EXPECT_NO_THROW(d.check_fetch_site(link));
  async::http::Request posted = link;
  posted.method = async::http::RequestMethod::Post;
  EXPECT_THROW(d.check_fetch_site(posted), TestError);
}

TEST(Door, TheUnknownEndpointIsTheExecutablesOwnBody) {
  try {
    door(MissingHost::Refused).unknown_endpoint(request_with({}));
    FAIL();
  } catch (const TestError& e) {
    EXPECT_EQ(e.code(), 404);
    EXPECT_EQ(e.reason(), "NotFound");
    EXPECT_EQ(e.body(), body_of("Unknown endpoint: /x"));
  }
}

TEST(Door, ShownTargetsAreEscapedAndCutWhereTheDoorSays) {
  Settings cut{.shown_targets = ShownTargets::Cut};
  Settings whole{.shown_targets = ShownTargets::Whole};
  const std::string long_target = "/" + std::string(2 * kShownBytes, 'a') + "\n";
  EXPECT_EQ(Door(cut).show("/a\x1b"), "/a\\x1b");
  EXPECT_EQ(Door(whole).show("/a\x1b"), "/a\\x1b");
  EXPECT_EQ(Door(cut).show(long_target), shown(long_target));
  EXPECT_EQ(Door(whole).show(long_target), "/" + std::string(2 * kShownBytes, 'a') + "\\x0a");
}

}  // namespace
}  // namespace tavik::internal::front_door
