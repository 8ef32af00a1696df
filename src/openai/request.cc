/*
 * Turns the request structs into JSON from the top down: the request's own writer calls those of
 * its tools, usage, response format and stream options, and sends each message through
 * `wire_json`. Keys come out in the order they are assigned, so moving a statement changes the
 * body's text. The free functions at the end only fill the structs.
 */
#include "openai/request.h"

#include "core/json/write.h"

namespace tavik::openai {

using core::json::Json;

Json FunctionDefinition::to_json() const {
  Json out = {{"name", name}, {"description", description}, {"parameters", parameters}};
  // Tests whether the option is set, not its value: a `strict` of false is still written.
  if (strict) out["strict"] = *strict;
  return out;
}

Json ChatCompletionToolParam::to_json() const {
  return {{"type", "function"}, {"function", function.to_json()}};
}

Json ResponseFormatJsonSchema::to_json() const {
  Json out = {{"name", name}, {"schema", schema}};
  if (description) out["description"] = *description;
  if (strict) out["strict"] = *strict;
  return out;
}

Json ResponseFormat::to_json() const {
  if (const auto* s = std::get_if<JsonSchema>(&value)) {
    return {{"type", "json_schema"}, {"json_schema", s->json_schema.to_json()}};
  }
  // The schema case has already returned, so whatever is not `Text` here is `JsonObject`.
  Json out = Json::object();
  out["type"] = std::holds_alternative<Text>(value) ? "text" : "json_object";
  return out;
}

Json ChatCompletionStreamOptionsParam::to_json() const {
  Json out = Json::object();
  if (include_obfuscation) out["include_obfuscation"] = *include_obfuscation;
  if (include_usage) out["include_usage"] = *include_usage;
  return out;
}

Json CompletionUsageParam::to_json() const {
  Json out = Json::object();
  out["include"] = include;
  return out;
}

namespace {

// A message as the service receives it; the conversation file and the records keep the
// message's own form. Services answer an assistant message with "tool_calls": [] with 400, so
// one without calls goes without the key; and since they require "content" unless calls are
// given, one without text either (a refusal, a filtered or cut-off answer) goes with an empty
// text, which is what it said.
Json wire_json(const ChatCompletionMessageParam& message) {
  const auto* assistant = std::get_if<ChatCompletionMessageParam::Assistant>(&message.value);
  // Other roles, and assistant messages with calls, go out in their own form, even when such an
  // assistant message has no content.
  if (assistant == nullptr || !assistant->tool_calls.empty()) return message.to_json();
  Json own = message.to_json();
  Json out = Json::object();
  out["role"] = "assistant";
  // Written before the loop so that "content" directly follows "role".
  out["content"] = assistant->content.empty() ? Json("") : own["content"];
  // Carries over the remaining keys, such as "name", in their own order. Skipping "content"
  // matters: copying it again would replace the value chosen above.
  for (auto& [key, value] : own.items()) {
    if (key != "role" && key != "tool_calls" && key != "content") out[key] = std::move(value);
  }
  return out;
}

}  // namespace

Json ChatCompletionParam::to_json() const {
  Json out = Json::object();
  out["model"] = model;
  Json ms = Json::array();
  for (const auto& m : messages) ms.push_back(wire_json(m));
  out["messages"] = std::move(ms);
  // Without tools the key is left out, whereas "messages" is written even as an empty array.
  if (!tools.empty()) {
    Json ts = Json::array();
    for (const auto& t : tools) ts.push_back(t.to_json());
    out["tools"] = std::move(ts);
  }
  if (usage) out["usage"] = usage->to_json();
  if (user) out["user"] = *user;
  if (max_tokens) out["max_tokens"] = *max_tokens;
  // JSON has no literal for NaN or the infinities, so those go out as strings such as "NaN".
  if (temperature) out["temperature"] = core::json::number_or_name(*temperature);
  if (response_format) out["response_format"] = response_format->to_json();
  if (stream) out["stream"] = *stream;
  if (stream_options) out["stream_options"] = stream_options->to_json();
  return out;
}

ChatCompletionParam chat_completion(
    std::string model, std::vector<ChatCompletionMessageParam> messages,
    std::vector<ChatCompletionToolParam> tools, std::optional<CompletionUsageParam> usage,
    std::optional<std::string> user, std::optional<std::int32_t> max_tokens,
    std::optional<double> temperature, std::optional<ResponseFormat> response_format,
    std::optional<bool> stream, std::optional<ChatCompletionStreamOptionsParam> stream_options) {
  // Filled by position: the order here must follow the field order of `ChatCompletionParam`.
  return {std::move(model), std::move(messages), std::move(tools), usage,
          std::move(user),  max_tokens,          temperature,      std::move(response_format),
          stream,           stream_options};
}

ChatCompletionToolParam tool(std::string name, std::string description, Json parameters,
                             std::optional<bool> strict) {
  // The inner braces build the `FunctionDefinition`, the outer ones the tool that holds it.
  return {{std::move(name), std::move(description), std::move(parameters), strict}};
}

CompletionUsageParam usage(bool include) {
  return {include};
}

}  // namespace tavik::openai
