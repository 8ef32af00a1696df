// The error of a model-service reply whose status is outside 200 to 299.
//
// It carries the status code and the whole response body, decoded as UTF-8. Every status
// raises it, redirects and client errors included, and the chat call retries it like any
// other failure. Text "HttpError(code=<code>, body=<quoted body>)"; JSON
// ["HttpError", {"code": <code>, "body": <body>}].
#pragma once

#include <string>

#include "core/error.h"

namespace tavik::openai {

class HttpError : public core::Error {
 public:
  // `body` must be valid UTF-8: the call decodes it strictly before raising this.
  HttpError(int code, std::string body) : code_(code), body_(std::move(body)) {}

  int code() const { return code_; }
  const std::string& body() const { return body_; }

  std::string qualified_name() const override {
    return "tarrowlang/tavik/openai.HttpError.HttpError";
  }
  std::string to_string() const override;
  nlohmann::ordered_json to_json() const override;

  // Appends the text form to `sink`.
  void output(std::string& sink) const;

 private:
  int code_;
  std::string body_;
};

}  // namespace tavik::openai
