/*
 * Builds the JSON error body: an inner object with a fixed code, the message and optional
 * metadata, wrapped under "error".
 */
#include "internal/error_answer/error_answer.h"

namespace tavik::internal::error_answer {

core::json::Json error_body(std::string message, std::optional<core::json::Json> metadata) {
  core::json::Json inner = core::json::Json::object();
  inner["code"] = -1;
  inner["message"] = std::move(message);
  // Only an empty optional omits the key; a JSON null is still written.
  if (metadata) inner["metadata"] = std::move(*metadata);
  core::json::Json body = core::json::Json::object();
  body["error"] = std::move(inner);
  return body;
}

}  // namespace tavik::internal::error_answer
