// `resolve_url`: the parts of an "http://" or "https://" URL that a connection needs.
//
// Only the scheme is checked (case-sensitively); the authority is taken whole as the host, so
// a ":port", a user part or anything else in it stays in the host text and fails later, at the
// connection. The path is everything from the first "/" after the authority, query included,
// or "/" when there is none. The port is the caller's when given, else the scheme's default.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "async/http/client.h"
#include "core/error.h"

namespace async::http {

class URIParseError : public core::Error {
 public:
  enum class Kind {
    // The text holds no "://".
    InvalidFormat,
    // The text before "://" is neither "http" nor "https".
    UnsupportedProtocol,
  };

  static URIParseError invalid_format() { return URIParseError(Kind::InvalidFormat, ""); }
  static URIParseError unsupported_protocol(std::string scheme) {
    return URIParseError(Kind::UnsupportedProtocol, std::move(scheme));
  }

  Kind kind() const { return kind_; }
  // The refused scheme of `UnsupportedProtocol`.
  const std::string& scheme() const { return scheme_; }

  std::string qualified_name() const override;
  // "InvalidFormat", or "UnsupportedProtocol(" + the quoted scheme + ")".
  std::string to_string() const override;

 private:
  URIParseError(Kind kind, std::string scheme) : kind_(kind), scheme_(std::move(scheme)) {}

  Kind kind_;
  std::string scheme_;
};

struct ResolvedUrl {
  Protocol protocol = Protocol::Http;
  int port = 80;
  std::string host;
  // Begins with "/".
  std::string path;

  friend bool operator==(const ResolvedUrl&, const ResolvedUrl&) = default;
};

// Raises `URIParseError`.
ResolvedUrl resolve_url(std::string_view url, std::optional<int> port = std::nullopt);

}  // namespace async::http
