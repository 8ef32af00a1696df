// The error of a streamed reply that the chunk merge cannot assemble.
//
// A stream that ends before its first chunk, names a negative or too large choice or
// tool-call index, or opens a tool call without an id or a function name. Like any other
// failure of a chat attempt it ends that attempt (and the chat call retries it); it never stops
// the process. Text "StreamError(" + quoted message + ")", JSON ["StreamError", message].
#pragma once

#include <string>

#include "core/error.h"

namespace tavik::openai {

class StreamError : public core::Error {
 public:
  explicit StreamError(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }

  std::string qualified_name() const override {
    return "tarrowlang/tavik/openai.StreamError.StreamError";
  }
  std::string to_string() const override { return "StreamError(" + core::quoted(message_) + ")"; }
  nlohmann::ordered_json to_json() const override {
    return nlohmann::ordered_json::array({"StreamError", message_});
  }

 private:
  std::string message_;
};

}  // namespace tavik::openai
