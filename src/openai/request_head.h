// The head of the request that one chat attempt sends: where it connects and what precedes
// the body.
//
// The URL is the model's base URL followed directly by "/chat/completions" (a base URL ending
// in "/" gives a doubled slash). The request is always "POST" to the URL's path, with the
// headers "Authorization" ("Bearer " and the key, a blank still following "Bearer" when the
// key is empty), "Content-Type" ("application/json") and "Connection" ("close": no connection
// is reused), then "Host", then the chunked body's "Transfer-Encoding". Building it touches
// nothing outside; the call sends it over a connection of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "openai/uri.h"

namespace tavik::openai {

inline constexpr std::string_view kChatCompletionsPath = "/chat/completions";

struct Header {
  std::string name;
  std::string value;

  friend bool operator==(const Header&, const Header&) = default;
};

struct RequestHead {
  // "POST".
  std::string method;
  // The host and port to connect to, TLS when `uri.https`; `uri.path` is the request target.
  Uri uri;
  // The headers handed to the connection, in order: "Authorization", "Content-Type",
  // "Connection". The connection adds "Host" after them.
  std::vector<Header> headers;
};

// The head for posting to `base_url` with `api_key`. Raises `InvalidUri` as `Uri::parse`
// does for the base URL followed by "/chat/completions".
RequestHead request_head(std::string_view base_url, std::string_view api_key);

}  // namespace tavik::openai
