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
    std::string_view head;
  };
  const Case cases[] = {
      {__LINE__,
       "https://api.example.com/v1",
       "sk-1",
       {true, "api.example.com", 443, "/v1/chat/completions"},
       "POST /v1/chat/completions HTTP/1.1\r\n"
       "Authorization: Bearer sk-1\r\n"
       "Content-Type: application/json\r\n"
       "Connection: close\r\n"
       "Host: api.example.com\r\n"
       "Transfer-Encoding: chunked\r\n\r\n"},
      {__LINE__,
       "http://api.example.com/v1",
       "k",
       {false, "api.example.com", 80, "/v1/chat/completions"},
       "POST /v1/chat/completions HTTP/1.1\r\n"
       "Authorization: Bearer k\r\n"
       "Content-Type: application/json\r\n"
       "Connection: close\r\n"
       "Host: api.example.com\r\n"
       "Transfer-Encoding: chunked\r\n\r\n"},
      // An empty key still sends "Bearer" and its blank.
      {__LINE__,
       "https://h",
       "",
       {true, "h", 443, "/chat/completions"},
       "POST /chat/completions HTTP/1.1\r\n"
       "Authorization: Bearer \r\n"
       "Content-Type: application/json\r\n"
       "Connection: close\r\n"
       "Host: h\r\n"
       "Transfer-Encoding: chunked\r\n\r\n"},
      {__LINE__,
       "https://h/v1/",
       "k",
       {true, "h", 443, "/v1//chat/completions"},
       "POST /v1//chat/completions HTTP/1.1\r\n"
       "Authorization: Bearer k\r\n"
       "Content-Type: application/json\r\n"
       "Connection: close\r\n"
       "Host: h\r\n"
       "Transfer-Encoding: chunked\r\n\r\n"},
      // A local model server at a port of its own.
      {__LINE__,
       "http://127.0.0.1:8080/v1",
       "k",
       {false, "127.0.0.1", 8080, "/v1/chat/completions"},
       "POST /v1/chat/completions HTTP/1.1\r\n"
       "Authorization: Bearer k\r\n"
       "Content-Type: application/json\r\n"
       "Connection: close\r\n"
       "Host: 127.0.0.1:8080\r\n"
       "Transfer-Encoding: chunked\r\n\r\n"},
      {__LINE__,
       "http://[::1]:8080/v1",
       "k",
       {false, "::1", 8080, "/v1/chat/completions"},
       "POST /v1/chat/completions HTTP/1.1\r\n"
       "Authorization: Bearer k\r\n"
       "Content-Type: application/json\r\n"
       "Connection: close\r\n"
       "Host: [::1]:8080\r\n"
       "Transfer-Encoding: chunked\r\n\r\n"},
      // The base URL has no "/" of its own: the suffix's "/" ends the authority.
      {__LINE__,
       "http://h:8080",
       "k",
       {false, "h", 8080, "/chat/completions"},
       "POST /chat/completions HTTP/1.1\r\n"
       "Authorization: Bearer k\r\n"
       "Content-Type: application/json\r\n"
       "Connection: close\r\n"
       "Host: h:8080\r\n"
       "Transfer-Encoding: chunked\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const RequestHead head = request_head(c.base_url, c.api_key);
    EXPECT_EQ(head.method, "POST");
    EXPECT_EQ(head.uri, c.uri);
    EXPECT_EQ(head.to_string(), c.head);
  }
}

TEST(RequestHead, ConnectionHeadersComeBeforeHost) {
  const RequestHead head = request_head("https://h:8443/v1", "sk");
  const std::vector<Header> connect = {
      {"Authorization", "Bearer sk"},
      {"Content-Type", "application/json"},
      {"Connection", "close"},
  };
  EXPECT_EQ(head.headers, connect);
  std::vector<Header> wire = connect;
  wire.push_back({"Host", "h:8443"});
  EXPECT_EQ(head.wire_headers(), wire);
}

TEST(RequestHead, RejectsBadBaseUrlsWithInvalidUri) {
  struct Case {
    int line;
    std::string_view base_url;
  };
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
