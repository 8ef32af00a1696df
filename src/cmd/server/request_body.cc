/*
 * Reads a request body whole, checks its UTF-8 and then parses it, turning both kinds of bad input
 * into 400 answers.
 */
#include "cmd/server/request_body.h"

#include "async/io/bytes.h"
#include "async/io/data.h"
#include "cmd/server/http_error.h"
#include "core/json/parse.h"
#include "core/json/parse_error.h"
#include "core/utf8.h"

namespace tavik::cmd::server {

async::Async<core::json::Json> read_json_body(async::http::ServerConnection& connection) {
  const async::io::Bytes body = (co_await connection.read_all()).to_bytes();
  const std::string_view bytes = body.view();
  // For `ab\xff` the valid prefix is 2 of 3 bytes, so the answer shows only what starts at offset
  // 2.
  const std::size_t valid = core::utf8::valid_prefix(bytes);
  if (valid != bytes.size()) {
    throw error_answer(
        400, "BadRequest",
        "Invalid UTF-8 in request body: " + async::io::bytes_literal(bytes.substr(valid)));
  }
  try {
    co_return core::json::parse_text(bytes);
  } catch (const core::json::ParseError& e) {
    throw error_answer(400, "BadRequest", "Invalid JSON in request body: " + e.to_string());
  }
}

}  // namespace tavik::cmd::server
