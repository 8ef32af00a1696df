/*
 * Splits an absolute URL into protocol, host and path, picks the port, and reports failures as
 * URIParseError values that can name and print themselves. A missing "://" is a format error, and
 * a scheme other than exactly "http" or "https" is an unsupported protocol, so "HTTP" is refused
 * too.
 */
#include "async/http/url.h"

namespace async::http {

std::string URIParseError::qualified_name() const {
  return kind_ == Kind::InvalidFormat ? "tarrowlang/async/http.URIParseError.InvalidFormat"
                                      : "tarrowlang/async/http.URIParseError.UnsupportedProtocol";
}

std::string URIParseError::to_string() const {
  if (kind_ == Kind::InvalidFormat) return "InvalidFormat";
  return "UnsupportedProtocol(" + core::quoted(scheme_) + ")";
}

ResolvedUrl resolve_url(std::string_view url, std::optional<int> port) {
  const std::size_t separator = url.find("://");
  if (separator == std::string_view::npos) throw URIParseError::invalid_format();
  const std::string_view scheme = url.substr(0, separator);
  ResolvedUrl resolved;
  if (scheme == "http") {
    resolved.protocol = Protocol::Http;
  } else if (scheme == "https") {
    resolved.protocol = Protocol::Https;
  } else {
    throw URIParseError::unsupported_protocol(std::string(scheme));
  }
  const std::string_view rest = url.substr(separator + 3);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) {
    resolved.host = std::string(rest);
    resolved.path = "/";
  } else {
    resolved.host = std::string(rest.substr(0, slash));
    resolved.path = std::string(rest.substr(slash));
  }
  // The caller's port wins; the protocol's default applies only when none is passed.
  resolved.port = port.value_or(default_port(resolved.protocol));
  return resolved;
}

}  // namespace async::http
