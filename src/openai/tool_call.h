// The tool call that an assistant message carries, and the older single function call.
//
// A tool call's kind is always "function" and is not stored. JSON forms:
// {"id", "function": {"name", "arguments"}, "type": "function"} (absent arguments written as
// the empty string) and {"arguments", "name"}.
#pragma once

#include <optional>
#include <string>

#include "core/json/json.h"
#include "core/json/path.h"

namespace tavik::openai {

struct ChatCompletionMessageToolCallFunction {
  // The arguments as JSON text, exactly as the model wrote them; none when it sent none.
  std::optional<std::string> arguments;
  std::string name;

  core::json::Json to_json() const;
  // "Expected an object", "Expected 'arguments' to be a string", "Missing 'name' field".
  static ChatCompletionMessageToolCallFunction from_json(const core::json::Json& value,
                                                         const core::json::JsonPath& path = {});

  friend bool operator==(const ChatCompletionMessageToolCallFunction&,
                         const ChatCompletionMessageToolCallFunction&) = default;
};

struct ChatCompletionMessageToolCall {
  std::string id;
  ChatCompletionMessageToolCallFunction function;

  core::json::Json to_json() const;
  // "Expected an object", "Missing 'id' field", "Missing 'function' field", then the
  // function's errors at path/function. The key "type" is not read.
  static ChatCompletionMessageToolCall from_json(const core::json::Json& value,
                                                 const core::json::JsonPath& path = {});

  friend bool operator==(const ChatCompletionMessageToolCall&,
                         const ChatCompletionMessageToolCall&) = default;
};

// The older single-function form; read and copied from replies, never built by the system.
struct ChatCompletionMessageFunctionCall {
  std::string arguments;
  std::string name;

  core::json::Json to_json() const;
  // "Expected an object", "Missing 'arguments' field", "Missing 'name' field".
  static ChatCompletionMessageFunctionCall from_json(const core::json::Json& value,
                                                     const core::json::JsonPath& path = {});

  friend bool operator==(const ChatCompletionMessageFunctionCall&,
                         const ChatCompletionMessageFunctionCall&) = default;
};

// A tool call whose function has that name and arguments.
ChatCompletionMessageToolCall tool_call(std::string id, std::string name, std::string arguments);

}  // namespace tavik::openai
