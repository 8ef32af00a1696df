// The enumerations of chat replies and stream deltas.
//
// Each reads from its exact, case-sensitive JSON string ("Expected a string" for any other
// kind of value, "Unknown finish reason: ", "Unknown service tier: " or "Unknown role: "
// followed by the text otherwise) and writes the string of the table below.
#pragma once

#include "core/json/json.h"
#include "core/json/path.h"

namespace tavik::openai {

// "stop", "length", "tool_calls", "content_filter", "function_call", read and written alike.
enum class ChatCompletionChoiceFinishReason {
  Stop,
  Length,
  ToolCalls,
  ContentFilter,
  FunctionCall
};

// "auto", "default", "flex", "scale", "priority", read and written alike.
enum class ChatCompletionServiceTier { Auto, Default, Flex, Scale, Priority };

// The role of a streamed delta: read from "developer", "system", "user", "assistant", "tool";
// written as the case names "Developer", "System", "User", "Assistant", "Tool".
enum class ChatCompletionRole { Developer, System, User, Assistant, Tool };

// The role of a reply message: always the assistant, written "assistant", never read.
enum class ChatCompletionMessageRole { Assistant };

core::json::Json to_json(ChatCompletionChoiceFinishReason r);
core::json::Json to_json(ChatCompletionServiceTier t);
core::json::Json to_json(ChatCompletionRole r);
core::json::Json to_json(ChatCompletionMessageRole r);

ChatCompletionChoiceFinishReason finish_reason_from_json(const core::json::Json& value,
                                                         const core::json::JsonPath& path = {});
ChatCompletionServiceTier service_tier_from_json(const core::json::Json& value,
                                                 const core::json::JsonPath& path = {});
ChatCompletionRole role_from_json(const core::json::Json& value,
                                  const core::json::JsonPath& path = {});

}  // namespace tavik::openai
