// `ErrorAnswer`: a failure answer that a request handler of either executable gives by raising,
// and the error body that both executables' JSON failure answers carry.
//
// Each executable derives its own `HttpError` from it, which names it (the qualified name is
// the executable's own); what the answer holds, a status code, a reason phrase and the whole
// body text, and the form of the error body are the same in both, so they live here once. The
// front door raises an executable's own type through `raise_as` (door.h), so every refusal of
// the shared checks is that executable's `HttpError`.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "core/error.h"
#include "core/json/json.h"

namespace tavik::internal::front_door {

class ErrorAnswer : public core::Error {
 public:
  ErrorAnswer(std::int32_t code, std::string reason, std::string body)
      : code_(code), reason_(std::move(reason)), body_(std::move(body)) {}

  std::int32_t code() const { return code_; }
  const std::string& reason() const { return reason_; }
  // The whole body text.
  const std::string& body() const { return body_; }

 private:
  std::int32_t code_;
  std::string reason_;
  std::string body_;
};

// {"error": {"code": -1, "message": message}}, with "metadata" after the message when given.
core::json::Json error_body(std::string message,
                            std::optional<core::json::Json> metadata = std::nullopt);

// The body as compact JSON ("/" not escaped), the body of a JSON answer.
std::string compact(const core::json::Json& body);

// An executable's own `HttpError`: an `ErrorAnswer` whose qualified name is `kQualifiedName`.
template <const char* kQualifiedName>
class NamedErrorAnswer : public ErrorAnswer {
 public:
  using ErrorAnswer::ErrorAnswer;

  std::string qualified_name() const override { return kQualifiedName; }
};

// The two makers of an answer that both executables offer, for their own `HttpError`: one whose
// body is `body` as compact JSON, and one with the text as its body.
template <class Error>
Error json_error(std::int32_t code, std::string reason, const core::json::Json& body) {
  return Error(code, std::move(reason), compact(body));
}
template <class Error>
Error text_error(std::int32_t code, std::string reason, std::string text) {
  return Error(code, std::move(reason), std::move(text));
}

// What makes an answer an executable's own error: `raising<HttpError>`.
using RaiseAs = std::exception_ptr (*)(std::int32_t code, std::string reason, std::string body);

template <class Error>
std::exception_ptr raising(std::int32_t code, std::string reason, std::string body) {
  return std::make_exception_ptr(Error(code, std::move(reason), std::move(body)));
}

}  // namespace tavik::internal::front_door
