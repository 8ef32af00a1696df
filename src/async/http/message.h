// `Request` and `Response`: the heads that `async::http::Reader` reads.
#pragma once

#include <cstdint>
#include <string>

#include "async/http/header_map.h"
#include "async/http/request_method.h"

namespace async::http {

struct Request {
  RequestMethod method = RequestMethod::Get;
  // The request target exactly as received, not decoded, possibly empty; it holds only the
  // bytes a URI may hold (no control character, no space, nothing above 0x7e).
  std::string path;
  // Names lower-cased.
  HeaderMap headers;
};

struct Response {
  std::int32_t code = 0;
  // May be empty and may hold spaces.
  std::string reason;
  // Names lower-cased.
  HeaderMap headers;
};

}  // namespace async::http
