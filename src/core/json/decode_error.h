// The error of the typed JSON decoders.
//
// A decoder fails on the first value it cannot take, with the path of that value (or of the
// object whose key is missing) and a fixed message such as "Missing field name" or
// "Expected an object".
#pragma once

#include <string>

#include "core/error.h"
#include "core/json/path.h"

namespace core::json {

class JsonDecodeError : public Error {
 public:
  JsonDecodeError(JsonPath path, std::string message)
      : path_(std::move(path)), message_(std::move(message)) {}

  const JsonPath& path() const { return path_; }
  const std::string& message() const { return message_; }

  std::string qualified_name() const override {
    return "tarrowlang/core/json.JsonDecodeError.JsonDecodeError";
  }
  // "JsonDecodeError((" + pointer + ", " + quoted message + "))".
  std::string to_string() const override;
  // ["JsonDecodeError", [pointer, message]].
  nlohmann::ordered_json to_json() const override;

 private:
  JsonPath path_;
  std::string message_;
};

}  // namespace core::json
