// `HttpProtocolError`: the error of a malformed HTTP/1.1 message, read or about to be written.
//
// Constructors and text forms: `BadRequest` ("BadRequest"), `HttpVersionNotSupported`(version)
// ("HttpVersionNotSupported(" + quoted version + ")") and `NotImplemented` ("NotImplemented").
// The JSON form is the constructor's qualified name. A head over the parser's bounds is a
// `BadRequest` that also says so (`over_limits`), so that a server can answer it with 431.
#pragma once

#include <string>

#include "core/error.h"

namespace async::http {

class HttpProtocolError : public core::Error {
 public:
  enum class Kind { BadRequest, HttpVersionNotSupported, NotImplemented };

  static HttpProtocolError bad_request() { return HttpProtocolError(Kind::BadRequest, {}); }
  static HttpProtocolError head_over_limits() {
    HttpProtocolError e(Kind::BadRequest, {});
    e.over_limits_ = true;
    return e;
  }
  static HttpProtocolError version_not_supported(std::string version) {
    return HttpProtocolError(Kind::HttpVersionNotSupported, std::move(version));
  }
  static HttpProtocolError not_implemented() { return HttpProtocolError(Kind::NotImplemented, {}); }

  Kind kind() const { return kind_; }
  // The version text of `HttpVersionNotSupported`; empty for the others.
  const std::string& version() const { return version_; }
  // A head line longer, a head larger, or more header lines than the parser takes.
  bool over_limits() const { return over_limits_; }

  std::string qualified_name() const override;
  std::string to_string() const override;
  std::string output() const { return to_string(); }

 private:
  HttpProtocolError(Kind kind, std::string version) : kind_(kind), version_(std::move(version)) {}

  Kind kind_;
  std::string version_;
  bool over_limits_ = false;
};

}  // namespace async::http
