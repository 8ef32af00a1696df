// `HttpError`: a route's failure that the client is meant to see, and the error body of every
// JSON failure answer.
//
// The route handler raises it before it has written anything of its answer; the connection
// loop answers it with its code, its reason phrase, the one header "Content-Type:
// application/json" and its body, and goes on with the connection's next request. It has no
// text or JSON form of its own (its qualified name stands for both): what the client reads is
// the body.
#pragma once

#include <cstdint>
#include <string>

#include "core/json/json.h"
#include "internal/error_answer/error_answer.h"

namespace tavik::cmd::server {

class HttpError : public internal::error_answer::ErrorAnswer {
 public:
  using ErrorAnswer::ErrorAnswer;

  std::string qualified_name() const override {
    return "tarrowlang/tavik/cmd/server.HttpError.HttpError";
  }
};

// An `HttpError` whose body is `body` written compactly.
HttpError json_error(std::int32_t code, std::string reason, const core::json::Json& body);

// An `HttpError` whose body is the text.
HttpError text_error(std::int32_t code, std::string reason, std::string text);

// {"error": {"code": -1, "message": message, "metadata": metadata (only when given)}}.
using internal::error_answer::error_body;

// `json_error` with the error body of `message`.
HttpError error_answer(std::int32_t code, std::string reason, std::string message);

}  // namespace tavik::cmd::server
