// The chat-completions request and its settings.
//
// These values are only written: the request's compact JSON text is the HTTP body of a chat
// call, and the agent and the pruner also build requests that only the token counter sees.
// Keys are written in a fixed order and an optional key only when its field is present.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/json.h"
#include "openai/message_param.h"

namespace tavik::openai {

struct FunctionDefinition {
  std::string name;
  std::string description;
  core::json::Json parameters;  // the parameter schema, sent unchanged
  std::optional<bool> strict;

  // {"name", "description", "parameters"}, then "strict" when present.
  core::json::Json to_json() const;
};

// The union's single case Function, holding one definition.
struct ChatCompletionToolParam {
  FunctionDefinition function;

  // {"type": "function", "function": definition}.
  core::json::Json to_json() const;
};

struct ResponseFormatJsonSchema {
  std::string name;
  std::optional<std::string> description;
  core::json::Json schema = core::json::Json::object();  // a JSON object
  std::optional<bool> strict;

  // {"name", "schema", "description"?, "strict"?}.
  core::json::Json to_json() const;
};

struct ResponseFormat {
  struct Text {};
  struct JsonSchema {
    ResponseFormatJsonSchema json_schema;
  };
  struct JsonObject {};

  std::variant<Text, JsonSchema, JsonObject> value;

  // {"type": "text"}, {"type": "json_schema", "json_schema": {...}} or {"type": "json_object"}.
  core::json::Json to_json() const;
};

struct ChatCompletionStreamOptionsParam {
  std::optional<bool> include_obfuscation;
  std::optional<bool> include_usage;

  // "include_obfuscation"?, "include_usage"?; an empty object when neither is set.
  core::json::Json to_json() const;
};

struct CompletionUsageParam {
  bool include = false;

  // {"include": true or false}.
  core::json::Json to_json() const;
};

struct ChatCompletionParam {
  std::string model;
  std::vector<ChatCompletionMessageParam> messages;  // oldest first
  std::vector<ChatCompletionToolParam> tools;        // may be empty
  std::optional<CompletionUsageParam> usage;
  std::optional<std::string> user;
  std::optional<std::int32_t> max_tokens;
  std::optional<double> temperature;
  std::optional<ResponseFormat> response_format;
  std::optional<bool> stream;
  std::optional<ChatCompletionStreamOptionsParam> stream_options;

  // "model", "messages", "tools" (only when not empty), then each present optional key in the
  // order of the fields. A non-finite temperature is written as "NaN", "Infinity" or
  // "-Infinity". This is the body the service receives: an assistant message without tool
  // calls is written without "tool_calls", which services refuse when it is empty, and with
  // "content" right after "role", the empty text when it has no parts (services require
  // "content" unless calls are given).
  core::json::Json to_json() const;
};

// A request with exactly these fields.
ChatCompletionParam chat_completion(
    std::string model, std::vector<ChatCompletionMessageParam> messages,
    std::vector<ChatCompletionToolParam> tools = {},
    std::optional<CompletionUsageParam> usage = std::nullopt,
    std::optional<std::string> user = std::nullopt,
    std::optional<std::int32_t> max_tokens = std::nullopt,
    std::optional<double> temperature = std::nullopt,
    std::optional<ResponseFormat> response_format = std::nullopt,
    std::optional<bool> stream = std::nullopt,
    std::optional<ChatCompletionStreamOptionsParam> stream_options = std::nullopt);

// A tool declaration (case Function).
ChatCompletionToolParam tool(std::string name, std::string description, core::json::Json parameters,
                             std::optional<bool> strict = std::nullopt);

CompletionUsageParam usage(bool include);

}  // namespace tavik::openai
