/*
 * Checks Uri::parse against two tables, one of URLs with the parts they must split into and one of
 * URLs that must raise InvalidUri, and then checks the texts of that error. Each row records its
 * own source line, and the loops add it to the failure trace, so a failing row can be found
 * directly.
 */
#include "openai/uri.h"

#include <gtest/gtest.h>

namespace tavik::openai {
namespace {

TEST(Uri, Parses) {
  struct Case {
    int line;
    std::string_view url;
    Uri want;
  };
  const Case cases[] = {
      {__LINE__, "https://api.example.com/v1", {true, "api.example.com", 443, "/v1"}},
      {__LINE__, "http://api.example.com/v1", {false, "api.example.com", 80, "/v1"}},
      {__LINE__, "https://api.example.com", {true, "api.example.com", 443, "/"}},
      {__LINE__, "https://h/v1/", {true, "h", 443, "/v1/"}},
      {__LINE__, "https://h/v1//chat", {true, "h", 443, "/v1//chat"}},
      {__LINE__, "https://h/a?q=1#f", {true, "h", 443, "/a?q=1#f"}},
      {__LINE__, "https://h?q=1", {true, "h?q=1", 443, "/"}},
      // The port is split from the host.
      {__LINE__, "http://127.0.0.1:8080/v1", {false, "127.0.0.1", 8080, "/v1"}},
      {__LINE__, "https://localhost:8443", {true, "localhost", 8443, "/"}},
      {__LINE__, "http://h:1/", {false, "h", 1, "/"}},
      {__LINE__, "http://h:65535/", {false, "h", 65535, "/"}},
      {__LINE__, "http://h:00080/", {false, "h", 80, "/"}},
      {__LINE__, "https://h:80/", {true, "h", 80, "/"}},
      {__LINE__, "http://h:/v1", {false, "h", 80, "/v1"}},
      {__LINE__, "https://h:/v1", {true, "h", 443, "/v1"}},
      // IPv6 literals in brackets.
      {__LINE__, "http://[::1]:8080/v1", {false, "::1", 8080, "/v1"}},
      {__LINE__, "https://[::1]/v1", {true, "::1", 443, "/v1"}},
      {__LINE__, "http://[fe80::1%25eth0]:9/", {false, "fe80::1%25eth0", 9, "/"}},
      {__LINE__, "http://[::1]:/", {false, "::1", 80, "/"}},
      // Without brackets an IPv6 literal only works whole.
      {__LINE__, "http://::1/v1", {false, "::1", 80, "/v1"}},
      // User information is not taken apart.
      {__LINE__, "https://user@h/v1", {true, "user@h", 443, "/v1"}},
      {__LINE__, "https://user@h:8443/v1", {true, "user@h:8443", 443, "/v1"}},
      {__LINE__, "https://u:p@h/v1", {true, "u:p@h", 443, "/v1"}},
      {__LINE__, "https://u:p@h:8443/v1", {true, "u:p@h:8443", 443, "/v1"}},
      // An empty host is left for the resolver to refuse.
      {__LINE__, "http:///v1", {false, "", 80, "/v1"}},
      {__LINE__, "http://", {false, "", 80, "/"}},
      {__LINE__, "http://:8080/v1", {false, "", 8080, "/v1"}},
      // Only the first "://" separates the scheme.
      {__LINE__, "http://h/x://y", {false, "h", 80, "/x://y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The comparison covers all four fields, so a row also fails on a wrong scheme flag or a wrong
    // default port.
    EXPECT_EQ(Uri::parse(c.url), c.want);
  }
}

TEST(Uri, RejectsWithInvalidUri) {
  struct Case {
    int line;
    std::string_view url;
  };
  // The port rows reach different checks: "123456" is refused for its length before any
  // arithmetic, while "65536" has five digits and fails the range check. A sign or a space is
  // refused as a non-digit. The scheme is compared exactly, so a leading space or a capital letter
  // is enough to reject a URL.
  const Case cases[] = {
      {__LINE__, ""},
      {__LINE__, "api.example.com/v1"},
      {__LINE__, "https:/api.example.com/v1"},
      {__LINE__, "HTTPS://api.example.com/v1"},
      {__LINE__, "Http://api.example.com/v1"},
      {__LINE__, "ftp://api.example.com/v1"},
      {__LINE__, "://api.example.com/v1"},
      {__LINE__, " https://api.example.com/v1"},
      {__LINE__, "http://h:0/"},
      {__LINE__, "http://h:65536/"},
      {__LINE__, "http://h:123456/"},
      {__LINE__, "http://h:99999999999999999999/"},
      {__LINE__, "http://h:80a/"},
      {__LINE__, "http://h:-1/"},
      {__LINE__, "http://h:+80/"},
      {__LINE__, "http://h: 80/"},
      {__LINE__, "http://[::1/v1"},
      {__LINE__, "http://[]:80/v1"},
      {__LINE__, "http://[::1]x/v1"},
      {__LINE__, "http://[::1]:x/v1"},
      {__LINE__, "http://[::1]:0/v1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_THROW(Uri::parse(c.url), InvalidUri);
  }
}

// The error has no payload, so its text, its JSON form and what() must all agree.
TEST(InvalidUri, PrintsItsQualifiedName) {
  const InvalidUri error;
  EXPECT_EQ(error.to_string(), "tarrowlang/tavik/openai.InvalidUri.InvalidUri");
  EXPECT_EQ(error.to_json(), "tarrowlang/tavik/openai.InvalidUri.InvalidUri");
  // what() gives a C string, so the characters are compared here and not the pointers.
  EXPECT_STREQ(error.what(), "tarrowlang/tavik/openai.InvalidUri.InvalidUri");
}

}  // namespace
}  // namespace tavik::openai
