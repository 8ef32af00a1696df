/*
 * Checks the head built from a base URL and key, field by field, and the base URLs that must be
 * refused. No connection is opened, so the hosts need not exist.
 */
#include "openai/request_head.h"

#include <gtest/gtest.h>

namespace tavik::openai {
namespace {

TEST(RequestHead, ForBaseUrlAndKey) {
  struct Case {
    int line;
    std::string_view base_url;
    std::string_view api_key;
    Uri uri;
    std::string authorization;
  };
  // Without a port in the URL, https gives 443 and http gives 80. The path is the base URL's own
  // plus the suffix, so "/v1/" yields "/v1//chat/completions". An IPv6 host loses its brackets in
  // `uri.host`.
  const Case cases[] = {
      {__LINE__,
       "https://api.example.com/v1",
       "sk-1",
       {true, "api.example.com", 443, "/v1/chat/completions"},
       "Bearer sk-1"},
      {__LINE__,
       "http://api.example.com/v1",
       "k",
       {false, "api.example.com", 80, "/v1/chat/completions"},
       "Bearer k"},
      // An empty key still sends "Bearer" and its blank.
      {__LINE__, "https://h", "", {true, "h", 443, "/chat/completions"}, "Bearer "},
      {__LINE__, "https://h/v1/", "k", {true, "h", 443, "/v1//chat/completions"}, "Bearer k"},
      // A local model server at a port of its own.
      {__LINE__,
       "http://127.0.0.1:8080/v1",
       "k",
       {false, "127.0.0.1", 8080, "/v1/chat/completions"},
       "Bearer k"},
      {__LINE__,
       "http://[::1]:8080/v1",
       "k",
       {false, "::1", 8080, "/v1/chat/completions"},
       "Bearer k"},
      // The base URL has no "/" of its own: the suffix's "/" ends the authority.
      {__LINE__, "http://h:8080", "k", {false, "h", 8080, "/chat/completions"}, "Bearer k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const RequestHead head = request_head(c.base_url, c.api_key);
    EXPECT_EQ(head.method, "POST");
    EXPECT_EQ(head.uri, c.uri);
    // Compares whole vectors, so the order counts and an extra header, such as "Host", would fail.
    EXPECT_EQ(head.headers, (std::vector<Header>{{"Authorization", c.authorization},
                                                 {"Content-Type", "application/json"},
                                                 {"Connection", "close"}}));
  }
}

TEST(RequestHead, RejectsBadBaseUrlsWithInvalidUri) {
  struct Case {
    int line;
    std::string_view base_url;
  };
  // The scheme must be lower-case http or https, and must be there at all: an empty base leaves
  // just "/chat/completions" to parse. Port 70000 is above 65535, the largest there is.
  const Case cases[] = {
      {__LINE__, "HTTPS://api.example.com/v1"}, {__LINE__, "ftp://api.example.com/v1"},
      {__LINE__, "api.example.com/v1"},         {__LINE__, ""},
      {__LINE__, "http://h:70000/v1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_THROW(request_head(c.base_url, "k"), InvalidUri);
  }
}

}  // namespace
}  // namespace tavik::openai
