// `ErrorAnswer`: a failure answer that a request handler of either executable gives by raising,
// and the error body that both executables' JSON failure answers carry.
//
// Each executable derives its own `HttpError` from it, which names it (the qualified name is
// the executable's own); what the answer holds, a status code, a reason phrase and the whole
// body text, and the form of the error body are the same in both, so they live here once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/error.h"
#include "core/json/json.h"

namespace tavik::internal::error_answer {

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

}  // namespace tavik::internal::error_answer
