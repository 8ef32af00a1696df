// The parts of a chat-completions URL that the chat call needs to connect and post.
//
// `Uri::parse` splits "<scheme>://<authority><path>": the scheme must be exactly "http" or
// "https"; the authority runs to the first "/" after "://" and the path is the rest (a query
// or a fragment stays in it), "/" when there is none. The authority's port, when there is
// one, is split from the host, so a locally run model server at "http://127.0.0.1:8080/v1"
// is reached at port 8080; an IPv6 literal is written in brackets ("http://[::1]:8080/v1") and
// kept without them in `host`. Without a port the scheme's default port applies. An authority
// with user information is not taken apart: it stays whole in `host`, where resolving it fails.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tavik::openai {

// A URL that `Uri::parse` cannot take apart. No payload; its text is its qualified name.
class InvalidUri : public core::Error {
 public:
  std::string qualified_name() const override {
    return "tarrowlang/tavik/openai.InvalidUri.InvalidUri";
  }
};

inline constexpr int kHttpsPort = 443;
inline constexpr int kHttpPort = 80;
// The largest TCP port number.
inline constexpr int kMaxPort = 65535;

struct Uri {
  bool https = false;
  // The name or address to resolve: no brackets around an IPv6 literal, no port.
  std::string host;
  // The port given after the host, else 443 for "https" and 80 for "http".
  int port = kHttpPort;
  // Begins with "/".
  std::string path;

  // Splits the URL. Raises `InvalidUri` when there is no "://", when the scheme is neither
  // "http" nor "https" (case matters), when a port is not a decimal number from 1 to 65535, or
  // when a bracketed host has no closing bracket, is empty or is followed by anything but a
  // port. A colon with nothing after it means the default port. An authority holding several
  // colons without brackets, or holding an "@", is kept whole as the host.
  static Uri parse(std::string_view url);

  friend bool operator==(const Uri&, const Uri&) = default;
};

}  // namespace tavik::openai
