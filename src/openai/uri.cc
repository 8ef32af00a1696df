#include "openai/uri.h"

#include <algorithm>

namespace tavik::openai {
namespace {

constexpr std::string_view kSchemeSeparator = "://";
// "65535" has five digits; more digits can only be a port out of range, and stopping there keeps
// the value from overflowing.
constexpr std::size_t kMaxPortDigits = 5;

int default_port(bool https) {
  return https ? kHttpsPort : kHttpPort;
}

// The text after a host's colon; empty means the scheme's default.
int parse_port(std::string_view text, bool https) {
  if (text.empty()) return default_port(https);
  if (text.size() > kMaxPortDigits) throw InvalidUri();
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') throw InvalidUri();
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > kMaxPort) throw InvalidUri();
  return port;
}

}  // namespace

Uri Uri::parse(std::string_view url) {
  const std::size_t separator = url.find(kSchemeSeparator);
  if (separator == std::string_view::npos) throw InvalidUri();
  const std::string_view scheme = url.substr(0, separator);
  Uri uri;
  if (scheme == "https") {
    uri.https = true;
  } else if (scheme != "http") {
    throw InvalidUri();
  }
  const std::string_view rest = url.substr(separator + kSchemeSeparator.size());
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  uri.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));

  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1) throw InvalidUri();
    uri.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (after.empty()) {
      uri.port = default_port(uri.https);
    } else if (after.front() == ':') {
      uri.port = parse_port(after.substr(1), uri.https);
    } else {
      throw InvalidUri();
    }
    return uri;
  }
  const auto colons = std::count(authority.begin(), authority.end(), ':');
  if (colons == 1 && authority.find('@') == std::string_view::npos) {
    const std::size_t colon = authority.find(':');
    uri.host = std::string(authority.substr(0, colon));
    uri.port = parse_port(authority.substr(colon + 1), uri.https);
  } else {
    // No port; or user information, which is not taken apart; or an IPv6 literal written
    // without brackets, which only works whole.
    uri.host = std::string(authority);
    uri.port = default_port(uri.https);
  }
  return uri;
}

}  // namespace tavik::openai
