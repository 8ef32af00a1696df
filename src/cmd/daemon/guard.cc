#include "cmd/daemon/guard.h"

#include <algorithm>
#include <string>

#include "cmd/daemon/http_error.h"

namespace tavik::cmd::daemon {

namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return lower(x) == lower(y); });
}

bool is_port_number(std::string_view text) {
  return !text.empty() && text.size() <= 5 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  std::string_view name = host;
  // The port follows the last colon after the bracketed IPv6 literal, if any.
  const std::size_t bracket = host.rfind(']');
  const std::size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    if (!is_port_number(host.substr(colon + 1))) return false;
    name = host.substr(0, colon);
  }
  return equals_ignoring_case(name, "localhost") || name == "127.0.0.1" || name == "[::1]";
}

bool is_json_media_type(std::string_view value) {
  const std::size_t end = value.find(';');
  std::string_view type = value.substr(0, end);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return equals_ignoring_case(type, "application/json");
}

void check_host(const async::http::Request& request) {
  const std::string* host = request.headers.get("host");
  if (!host) throw json_error(403, "Forbidden", error_body("Missing Host header"));
  if (!is_loopback_host(*host)) {
    throw json_error(403, "Forbidden", error_body("Host not allowed: " + *host));
  }
}

void check_origin(const async::http::Request& request) {
  const std::string* origin = request.headers.get("origin");
  if (!origin) return;
  const std::string* host = request.headers.get("host");
  if (host && equals_ignoring_case(*origin, "http://" + *host)) return;
  throw json_error(403, "Forbidden", error_body("Origin not allowed: " + *origin));
}

void check_json_body(const async::http::Request& request) {
  const std::string* type = request.headers.get("content-type");
  if (type && is_json_media_type(*type)) return;
  throw json_error(415, "UnsupportedMediaType",
                   error_body("Expected Content-Type: application/json"));
}

}  // namespace tavik::cmd::daemon
