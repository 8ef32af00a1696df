// One chunk of a streamed reply, and the error object that OpenRouter puts into a chunk.
//
// Read with the reply's texts and integer rule (see completion.h); written for the chunk's
// log record, optional keys only when present.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/json/path.h"
#include "openai/enums.h"
#include "openai/usage.h"

namespace tavik::openai {

struct ChatCompletionChunkChoiceDeltaToolCallFunction {
  std::optional<std::string> arguments;  // a piece of the arguments' JSON text
  std::optional<std::string> name;

  core::json::Json to_json() const;
  static ChatCompletionChunkChoiceDeltaToolCallFunction from_json(
      const core::json::Json& value, const core::json::JsonPath& path = {});
  friend bool operator==(const ChatCompletionChunkChoiceDeltaToolCallFunction&,
                         const ChatCompletionChunkChoiceDeltaToolCallFunction&) = default;
};

struct ChatCompletionChunkChoiceDeltaToolCall {
  std::int32_t index = 0;
  std::optional<std::string> id;
  ChatCompletionChunkChoiceDeltaToolCallFunction function;

  core::json::Json to_json() const;
  static ChatCompletionChunkChoiceDeltaToolCall from_json(const core::json::Json& value,
                                                          const core::json::JsonPath& path = {});
  friend bool operator==(const ChatCompletionChunkChoiceDeltaToolCall&,
                         const ChatCompletionChunkChoiceDeltaToolCall&) = default;
};

struct ChatCompletionChunkChoiceDelta {
  std::optional<std::string> content;
  std::optional<std::string> refusal;
  std::optional<ChatCompletionRole> role;
  std::optional<std::vector<ChatCompletionChunkChoiceDeltaToolCall>> tool_calls;

  core::json::Json to_json() const;
  // "content" and "refusal": null gives none; "role" and "tool_calls": only absence gives
  // none, so null fails ("Expected a string", "Array::from_json: expected array").
  static ChatCompletionChunkChoiceDelta from_json(const core::json::Json& value,
                                                  const core::json::JsonPath& path = {});
  friend bool operator==(const ChatCompletionChunkChoiceDelta&,
                         const ChatCompletionChunkChoiceDelta&) = default;
};

struct ChatCompletionChunkChoice {
  std::int32_t index = 0;
  ChatCompletionChunkChoiceDelta delta;
  std::optional<ChatCompletionChoiceFinishReason> finish_reason;

  core::json::Json to_json() const;
  static ChatCompletionChunkChoice from_json(const core::json::Json& value,
                                             const core::json::JsonPath& path = {});
  friend bool operator==(const ChatCompletionChunkChoice&,
                         const ChatCompletionChunkChoice&) = default;
};

struct OpenRouterErrorResponse {
  std::int32_t code = 0;
  std::string message;
  core::json::Json metadata;  // any value, held exactly as received (null included)

  core::json::Json to_json() const;
  static OpenRouterErrorResponse from_json(const core::json::Json& value,
                                           const core::json::JsonPath& path = {});
  friend bool operator==(const OpenRouterErrorResponse&, const OpenRouterErrorResponse&) = default;
};

struct ChatCompletionChunk {
  std::string id;
  std::vector<ChatCompletionChunkChoice> choices;
  std::int32_t created = 0;
  std::string model;
  std::optional<CompletionUsage> usage;
  std::optional<std::string> system_fingerprint;
  std::optional<ChatCompletionServiceTier> service_tier;
  std::optional<OpenRouterErrorResponse> error;  // shows in the log record only

  core::json::Json to_json() const;
  static ChatCompletionChunk from_json(const core::json::Json& value,
                                       const core::json::JsonPath& path = {});
  friend bool operator==(const ChatCompletionChunk&, const ChatCompletionChunk&) = default;
};

}  // namespace tavik::openai
