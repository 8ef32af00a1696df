/*
 * Builds the `HttpError` values that routes throw; `error_answer` wraps its message with
 * `error_body` and passes it through `json_error`, which writes the JSON to text, while
 * `text_error` keeps its text unchanged.
 */
#include "cmd/server/http_error.h"

#include <utility>

#include "core/json/write.h"

namespace tavik::cmd::server {

HttpError json_error(std::int32_t code, std::string reason, const core::json::Json& body) {
  return HttpError(code, std::move(reason), core::json::write(body));
}

HttpError text_error(std::int32_t code, std::string reason, std::string text) {
  return HttpError(code, std::move(reason), std::move(text));
}

HttpError error_answer(std::int32_t code, std::string reason, std::string message) {
  return json_error(code, std::move(reason), error_body(std::move(message)));
}

}  // namespace tavik::cmd::server
