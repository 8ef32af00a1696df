#include "cmd/daemon/http_error.h"

#include "core/json/write.h"

namespace tavik::cmd::daemon {

HttpError json_error(std::int32_t code, std::string reason, const core::json::Json& body) {
  return HttpError(code, std::move(reason), core::json::write(body));
}

HttpError text_error(std::int32_t code, std::string reason, std::string text) {
  return HttpError(code, std::move(reason), std::move(text));
}

core::json::Json error_body(std::string message) {
  core::json::Json error = core::json::Json::object();
  error["code"] = -1;
  error["message"] = std::move(message);
  core::json::Json body = core::json::Json::object();
  body["error"] = std::move(error);
  return body;
}

core::json::Json error_body(std::string message, core::json::Json metadata) {
  core::json::Json body = error_body(std::move(message));
  body["error"]["metadata"] = std::move(metadata);
  return body;
}

}  // namespace tavik::cmd::daemon
