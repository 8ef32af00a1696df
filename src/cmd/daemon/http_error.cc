/*
 * Builds raised answers whose body is either a JSON value, serialised here, or a text moved in
 * unchanged; code and reason pass straight through.
 */
#include "cmd/daemon/http_error.h"

#include <utility>

#include "core/json/write.h"

namespace tavik::cmd::daemon {

HttpError json_error(std::int32_t code, std::string reason, const core::json::Json& body) {
  return HttpError(code, std::move(reason), core::json::write(body));
}

HttpError text_error(std::int32_t code, std::string reason, std::string text) {
  return HttpError(code, std::move(reason), std::move(text));
}

}  // namespace tavik::cmd::daemon
