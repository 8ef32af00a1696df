/*
 * Builds the text forms of `HttpProtocolError` from its kind, with one shared name function so
 * that the qualified and the short form agree.
 */
#include "async/http/protocol_error.h"

namespace async::http {
namespace {

const char* constructor_name(HttpProtocolError::Kind kind) {
  switch (kind) {
    case HttpProtocolError::Kind::BadRequest:
      return "BadRequest";
    case HttpProtocolError::Kind::HttpVersionNotSupported:
      return "HttpVersionNotSupported";
    case HttpProtocolError::Kind::NotImplemented:
      return "NotImplemented";
  }
  return "BadRequest";
}

}  // namespace

std::string HttpProtocolError::qualified_name() const {
  return std::string("tarrowlang/async/http.HttpProtocolError.") + constructor_name(kind_);
}

std::string HttpProtocolError::to_string() const {
  if (kind_ == Kind::HttpVersionNotSupported) {
    // Only this kind carries a value: `HTTP/2.0` gives `HttpVersionNotSupported("HTTP/2.0")`.
    return "HttpVersionNotSupported(" + core::quoted(version_) + ")";
  }
  return constructor_name(kind_);
}

}  // namespace async::http
