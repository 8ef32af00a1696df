#include "cmd/server/request_body.h"

#include <cstdio>
#include <optional>

#include "async/http/body_too_large.h"
#include "async/io/data.h"
#include "cmd/server/http_error.h"
#include "core/json/parse.h"
#include "core/json/parse_error.h"
#include "core/utf8.h"
#include "internal/exposure/exposure.h"

namespace tavik::cmd::server {

std::string bytes_literal(std::string_view bytes) {
  std::string out = "b\"";
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte <= 126 && c != '"' && c != '\\') {
      out.push_back(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    }
  }
  out.push_back('"');
  return out;
}

async::Async<core::json::Json> read_json_body(async::http::ServerConnection& connection) {
  std::optional<async::io::Bytes> body;
  try {
    body = (co_await connection.read_all()).to_bytes();
  } catch (const async::http::BodyTooLarge&) {
  }
  if (!body) {
    throw error_answer(413, "PayloadTooLarge",
                       "Request body larger than " +
                           std::to_string(internal::exposure::kMaxRequestBodyBytes) + " bytes");
  }
  const std::string_view bytes = body->view();
  const std::size_t valid = core::utf8::valid_prefix(bytes);
  if (valid != bytes.size()) {
    throw error_answer(400, "BadRequest",
                       "Invalid UTF-8 in request body: " + bytes_literal(bytes.substr(valid)));
  }
  try {
    co_return core::json::parse_text(bytes);
  } catch (const core::json::ParseError& e) {
    throw error_answer(400, "BadRequest", "Invalid JSON in request body: " + e.to_string());
  }
}

}  // namespace tavik::cmd::server
