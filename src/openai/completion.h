// The model service's whole reply: choices, the assistant's message, log-probabilities.
//
// Read with the reply's own texts ("Expected an object", "Missing 'id' field", ...) and the
// reply integer rule: an integer field takes any number, cut toward zero, NaN giving 0,
// saturating at -2147483648 and 2147483647, never failing on range or fraction. Written with
// keys in the order of the fields, optional keys only when present.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/json/path.h"
#include "openai/enums.h"
#include "openai/message_param.h"
#include "openai/tool_call.h"
#include "openai/usage.h"

namespace tavik::openai {

struct ChatCompletionTopLogprob {
  std::string token;
  double logprob = 0;
  std::optional<std::vector<std::int32_t>> bytes;  // read by the general integer reader

  core::json::Json to_json() const;
  static ChatCompletionTopLogprob from_json(const core::json::Json& value,
                                            const core::json::JsonPath& path = {});
  friend bool operator==(const ChatCompletionTopLogprob&,
                         const ChatCompletionTopLogprob&) = default;
};

struct ChatCompletionTokenLogprob {
  std::string token;
  double logprob = 0;
  std::optional<std::vector<std::int32_t>> bytes;
  std::vector<ChatCompletionTopLogprob> top_logprobs;

  core::json::Json to_json() const;
  static ChatCompletionTokenLogprob from_json(const core::json::Json& value,
                                              const core::json::JsonPath& path = {});
  friend bool operator==(const ChatCompletionTokenLogprob&,
                         const ChatCompletionTokenLogprob&) = default;
};

struct ChatCompletionChoiceLogprobs {
  std::optional<std::vector<ChatCompletionTokenLogprob>> content;
  std::optional<std::vector<ChatCompletionTokenLogprob>> refusal;

  core::json::Json to_json() const;
  static ChatCompletionChoiceLogprobs from_json(const core::json::Json& value,
                                                const core::json::JsonPath& path = {});
  friend bool operator==(const ChatCompletionChoiceLogprobs&,
                         const ChatCompletionChoiceLogprobs&) = default;
};

// The assistant's reply message. The key "role" is not read; it is always written "assistant".
struct ChatCompletionMessage {
  std::optional<std::string> content;
  std::optional<std::string> refusal;
  ChatCompletionMessageRole role = ChatCompletionMessageRole::Assistant;
  std::vector<ChatCompletionMessageToolCall> tool_calls;  // empty when no tool is called
  std::optional<ChatCompletionMessageFunctionCall> function_call;

  // The conversation message: an assistant message with one unmarked part holding the content
  // when present (the empty text too), no part otherwise, the same calls, no name; the refusal
  // is not carried over.
  ChatCompletionMessageParam to_param() const;

  core::json::Json to_json() const;
  static ChatCompletionMessage from_json(const core::json::Json& value,
                                         const core::json::JsonPath& path = {});
  friend bool operator==(const ChatCompletionMessage&, const ChatCompletionMessage&) = default;
};

struct ChatCompletionChoice {
  std::int32_t index = 0;
  ChatCompletionMessage message;
  std::optional<ChatCompletionChoiceFinishReason> finish_reason;
  std::optional<ChatCompletionChoiceLogprobs> logprobs;

  core::json::Json to_json() const;
  // "finish_reason" is examined before "index".
  static ChatCompletionChoice from_json(const core::json::Json& value,
                                        const core::json::JsonPath& path = {});
  friend bool operator==(const ChatCompletionChoice&, const ChatCompletionChoice&) = default;
};

struct ChatCompletion {
  std::string id;
  std::vector<ChatCompletionChoice> choices;
  std::int32_t created = 0;  // the service's creation time stamp, as sent
  std::string model;
  std::optional<CompletionUsage> usage;
  std::optional<std::string> system_fingerprint;
  std::optional<ChatCompletionServiceTier> service_tier;

  core::json::Json to_json() const;
  static ChatCompletion from_json(const core::json::Json& value,
                                  const core::json::JsonPath& path = {});
  friend bool operator==(const ChatCompletion&, const ChatCompletion&) = default;
};

}  // namespace tavik::openai
