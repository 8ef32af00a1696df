// The error value of a tool's own failure, when no more specific error names it.
//
// Its JSON form is ["ToolFailure", message], what a "PostToolCall" record shows as "error";
// its text form is its qualified name, like every error without a text of its own. The message
// the model reads travels beside it in the tool's result.
#pragma once

#include <string>

#include "core/error.h"

namespace tavik::tool {

class ToolFailure : public core::Error {
 public:
  explicit ToolFailure(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }

  std::string qualified_name() const override;
  nlohmann::ordered_json to_json() const override;

 private:
  std::string message_;
};

}  // namespace tavik::tool
