// The JSON body of the two POST routes.
//
// The body is read whole, but never more than `exposure::kMaxRequestBodyBytes`: a longer one is
// answered 413 "PayloadTooLarge" and not read further (the connection then ends). It must be
// strict UTF-8 (a leading byte-order mark is refused as an invalid character) and one JSON
// value nesting at most 1024 levels deep. Failures are `HttpError`s:
//   413 "PayloadTooLarge"  "Request body larger than 16777216 bytes"
//   400 "BadRequest"       "Invalid UTF-8 in request body: " + the bytes from the first
//                          malformed sequence on, as `bytes_literal` shows them
//   400 "BadRequest"       "Invalid JSON in request body: " + the reader's error text
#pragma once

#include <string>
#include <string_view>

#include "async/async.h"
#include "async/http/server_connection.h"
#include "core/json/json.h"

namespace tavik::cmd::server {

async::Async<core::json::Json> read_json_body(async::http::ServerConnection& connection);

// b"..." with each byte from 32 to 126 but '"' and '\' as itself and every other byte as "\x"
// and two lowercase hexadecimal digits.
std::string bytes_literal(std::string_view bytes);

}  // namespace tavik::cmd::server
