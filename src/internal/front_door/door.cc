#include "internal/front_door/door.h"

#include <exception>
#include <optional>
#include <utility>

#include "async/http/body_too_large.h"
#include "internal/exposure/exposure.h"

namespace tavik::internal::front_door {

namespace http = async::http;

std::string Door::show(std::string_view value) const {
  return settings_.shown_targets == ShownTargets::Cut ? shown(value) : exposure::printable(value);
}

void Door::raise(std::int32_t code, std::string reason, std::string body) const {
  std::rethrow_exception(settings_.raise_as(code, std::move(reason), std::move(body)));
}

void Door::refuse(std::int32_t code, std::string reason, std::string message) const {
  raise(code, std::move(reason), compact(error_body(std::move(message))));
}

void Door::unknown_endpoint(const http::Request& request) const {
  raise(404, "NotFound", settings_.unknown_endpoint_body(request));
}

void Door::check_host(const http::Request& request) const {
  const std::string* host = request.headers.get("host");
  if (!host) {
    if (settings_.missing_host == MissingHost::Allowed) return;
    refuse(403, "Forbidden", "Missing Host header");
  }
  if (!exposure::host_allowed(*host)) refuse(403, "Forbidden", "Host not allowed: " + *host);
}

void Door::check_fetch_site(const http::Request& request) const {
  if (!exposure::fetch_allowed(request)) {
    refuse(403, "Forbidden", std::string(exposure::kCrossSiteRefused));
  }
}

void Door::check_origin(const http::Request& request, int port) const {
  const std::string* origin = request.headers.get("origin");
  if (origin && !exposure::origin_allowed(*origin, port)) {
    refuse(403, "Forbidden", "Origin not allowed: " + *origin);
  }
}

void Door::check_json_body(const http::Request& request) const {
  const std::string* type = request.headers.get("content-type");
  if (type && exposure::is_json_content_type(*type)) return;
  refuse(415, "UnsupportedMediaType", settings_.not_json_message(type));
}

async::Async<void> Door::serve(http::ServerConnection& conn, http::Request& request,
                               http::RequestHandler routes) const {
  print("[INFO] Received request: " + std::string(http::output(request.method)) + " " +
        show(request.path));
  // The answer's parts, kept apart from the error: an `ErrorAnswer` is the executable's own.
  struct Parts {
    std::int32_t code;
    std::string reason;
    std::string body;
  };
  std::optional<Parts> answer;
  std::exception_ptr raised;
  try {
    co_await routes(conn, request);
  } catch (const ErrorAnswer& e) {
    answer = Parts{e.code(), e.reason(), e.body()};
    raised = std::current_exception();
  } catch (const http::BodyTooLarge&) {
    answer = Parts{413, "PayloadTooLarge", compact(error_body(settings_.too_large_message))};
    raised = settings_.raise_as(answer->code, answer->reason, answer->body);
  }
  if (!answer) co_return;
  if (conn.response_started()) std::rethrow_exception(raised);
  co_await conn.send_response(answer->code, std::move(answer->reason),
                              http::HeaderMap{{"Content-Type", "application/json"}});
  co_await conn.write(std::move(answer->body));
  co_await conn.end_response();
}

}  // namespace tavik::internal::front_door
