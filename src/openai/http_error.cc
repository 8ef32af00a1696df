/*
 * Renders an HTTP error as text and as a JSON pair of name and fields. The text is built in one
 * place by appending, and to_string merely starts it from an empty string.
 */
#include "openai/http_error.h"

namespace tavik::openai {

std::string HttpError::to_string() const {
  std::string out;
  output(out);
  return out;
}

void HttpError::output(std::string& sink) const {
  sink += "HttpError(code=";
  sink += std::to_string(code_);
  sink += ", body=";
  sink += core::quoted(body_);
  sink += ")";
}

nlohmann::ordered_json HttpError::to_json() const {
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  fields["code"] = code_;
  fields["body"] = body_;
  return nlohmann::ordered_json::array({"HttpError", std::move(fields)});
}

}  // namespace tavik::openai
