// `HttpError`: an answer that the daemon's request handler gives by raising, and the error
// bodies it carries.
//
// The request loop answers it with its code and reason, the one header "Content-Type:
// application/json" and its body as it is (also when the body is plain text or HTML), then
// goes on with the connection's next request. Any other error ends the connection unanswered.
#pragma once

#include <cstdint>
#include <string>

#include "core/json/json.h"
#include "internal/error_answer/error_answer.h"

namespace tavik::cmd::daemon {

class HttpError : public internal::error_answer::ErrorAnswer {
 public:
  using ErrorAnswer::ErrorAnswer;

  std::string qualified_name() const override {
    return "tarrowlang/tavik/cmd/daemon.HttpError.HttpError";
  }
};

// The body as compact JSON.
HttpError json_error(std::int32_t code, std::string reason, const core::json::Json& body);

// The text as the body.
HttpError text_error(std::int32_t code, std::string reason, std::string text);

// {"error": {"code": -1, "message": message}}, with "metadata" after the message when given.
using internal::error_answer::error_body;

}  // namespace tavik::cmd::daemon
