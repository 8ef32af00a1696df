// `HttpError`: an answer that the daemon's request handler gives by raising, and the error
// bodies it carries.
//
// The request loop answers it with its code and reason, the one header "Content-Type:
// application/json" and its body as it is (also when the body is plain text or HTML), then
// goes on with the connection's next request. Any other error ends the connection unanswered.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"
#include "core/json/json.h"

namespace tavik::cmd::daemon {

class HttpError : public core::Error {
 public:
  HttpError(std::int32_t code, std::string reason, std::string body)
      : code_(code), reason_(std::move(reason)), body_(std::move(body)) {}

  std::int32_t code() const { return code_; }
  const std::string& reason() const { return reason_; }
  // The whole body text.
  const std::string& body() const { return body_; }

  std::string qualified_name() const override {
    return "tarrowlang/tavik/cmd/daemon.HttpError.HttpError";
  }

 private:
  std::int32_t code_;
  std::string reason_;
  std::string body_;
};

// The body as compact JSON.
HttpError json_error(std::int32_t code, std::string reason, const core::json::Json& body);

// The text as the body.
HttpError text_error(std::int32_t code, std::string reason, std::string text);

// {"error": {"code": -1, "message": message}}, with "metadata" after the message when given.
core::json::Json error_body(std::string message);
core::json::Json error_body(std::string message, core::json::Json metadata);

}  // namespace tavik::cmd::daemon
