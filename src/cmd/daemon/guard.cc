/*
 * Turns the exposure rules into answers: each check looks at one request, returns silently when it
 * passes and otherwise throws an error with a JSON body. The checks share no state, so the caller
 * decides which to run and in what order.
 */
#include "cmd/daemon/guard.h"

#include <string>

#include "cmd/daemon/http_error.h"
#include "internal/exposure/exposure.h"

namespace tavik::cmd::daemon {

namespace exposure = internal::exposure;

void check_host(const async::http::Request& request) {
  const std::string* host = request.headers.get("host");
  if (!host) throw json_error(403, "Forbidden", error_body("Missing Host header"));
  // The missing header is handled first, as the pointer is dereferenced here.
  if (!exposure::host_allowed(*host)) {
    throw json_error(403, "Forbidden", error_body("Host not allowed: " + *host));
  }
}

void check_fetch_site(const async::http::Request& request) {
  if (!exposure::fetch_allowed(request))
    throw json_error(403, "Forbidden", error_body(std::string(exposure::kCrossSiteRefused)));
}

void check_origin(const async::http::Request& request, int port) {
  const std::string* origin = request.headers.get("origin");
  // A missing Origin passes, while a missing Host or Content-Type is refused.
  if (!origin || exposure::origin_allowed(*origin, port)) return;
  throw json_error(403, "Forbidden", error_body("Origin not allowed: " + *origin));
}

void check_json_body(const async::http::Request& request) {
  const std::string* type = request.headers.get("content-type");
  if (type && exposure::is_json_content_type(*type)) return;
  throw json_error(415, "UnsupportedMediaType",
                   error_body("Expected Content-Type: application/json"));
}

}  // namespace tavik::cmd::daemon
