/*
 * Joins base URL and path before parsing, so the parsed `uri.path` is already the full request
 * target and a bad base URL raises `InvalidUri`.
 */
#include "openai/request_head.h"

namespace tavik::openai {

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
