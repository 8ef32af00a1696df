// `HttpError`: a route's failure that the client is meant to see, and the error body of every
// JSON failure answer.
//
// The route handler raises it before it has written anything of its answer; the request step
// of the front door (internal/front_door/door.h) answers it with its code, its reason phrase,
// the one header "Content-Type: application/json" and its body, and goes on with the
// connection's next request. It has no text or JSON form of its own (its qualified name stands
// for both): what the client reads is the body.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "internal/front_door/error_answer.h"

namespace tavik::cmd::server {

inline constexpr char kHttpErrorName[] = "tarrowlang/tavik/cmd/server.HttpError.HttpError";
using HttpError = internal::front_door::NamedErrorAnswer<kHttpErrorName>;

// `json_error`(code, reason, body): an `HttpError` whose body is `body` written compactly;
// `text_error`(code, reason, text): one whose body is the text.
inline constexpr auto json_error = internal::front_door::json_error<HttpError>;
inline constexpr auto text_error = internal::front_door::text_error<HttpError>;

// {"error": {"code": -1, "message": message, "metadata": metadata (only when given)}}.
using internal::front_door::error_body;

// `json_error` with the error body of `message`.
inline HttpError error_answer(std::int32_t code, std::string reason, std::string message) {
  return json_error(code, std::move(reason), error_body(std::move(message)));
}

}  // namespace tavik::cmd::server
