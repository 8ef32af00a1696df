#include "internal/front_door/error_answer.h"

#include "core/json/write.h"

namespace tavik::internal::front_door {

core::json::Json error_body(std::string message, std::optional<core::json::Json> metadata) {
  core::json::Json inner = core::json::Json::object();
  inner["code"] = -1;
  inner["message"] = std::move(message);
  if (metadata) inner["metadata"] = std::move(*metadata);
  core::json::Json body = core::json::Json::object();
  body["error"] = std::move(inner);
  return body;
}

std::string compact(const core::json::Json& body) {
  return core::json::write(body);
}

}  // namespace tavik::internal::front_door
