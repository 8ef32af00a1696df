#include "openai/request_head.h"

namespace tavik::openai {

std::vector<Header> RequestHead::wire_headers() const {
  std::vector<Header> out = headers;
  out.push_back({"Host", uri.authority()});
  return out;
}

std::string RequestHead::to_string() const {
  std::string out = method + " " + uri.path + " HTTP/1.1\r\n";
  for (const Header& header : wire_headers()) {
    out += header.name + ": " + header.value + "\r\n";
  }
  out += "Transfer-Encoding: chunked\r\n\r\n";
  return out;
}

RequestHead request_head(std::string_view base_url, std::string_view api_key) {
  std::string url(base_url);
  url += kChatCompletionsPath;
  RequestHead head;
  head.method = "POST";
  head.uri = Uri::parse(url);
  head.headers = {
      {"Authorization", "Bearer " + std::string(api_key)},
      {"Content-Type", "application/json"},
      {"Connection", "close"},
  };
  return head;
}

}  // namespace tavik::openai
