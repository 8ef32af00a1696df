// The JSON body of the two POST routes.
//
// The body is read whole, but never more than `exposure::kMaxRequestBodyBytes`: a longer one
// raises `BodyTooLarge`, which the request step answers 413 "PayloadTooLarge", "Request body
// larger than 16777216 bytes", and it is not read further (the connection then ends). It must
// be strict UTF-8 (a leading byte-order mark is refused as an invalid character) and one JSON
// value nesting at most 1024 levels deep. Failures are `HttpError`s:
//   400 "BadRequest"       "Invalid UTF-8 in request body: " + the bytes from the first
//                          malformed sequence on, as `async::io::bytes_literal` shows them
//   400 "BadRequest"       "Invalid JSON in request body: " + the reader's error text
#pragma once

#include <string>
#include <string_view>

#include "async/async.h"
#include "async/http/server_connection.h"
#include "core/json/json.h"

namespace tavik::cmd::server {

async::Async<core::json::Json> read_json_body(async::http::ServerConnection& connection);

}  // namespace tavik::cmd::server
