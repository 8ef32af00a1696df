// The chat message of the whole system.
//
// A message is one of four cases (system, user, assistant, tool); its content is always a list
// of parts, never a bare string. The JSON form written here is at once the request's wire form,
// the conversation file's form and the events' form; the form read is what the message route
// and the reply decoder accept. Reading never returns a partly built value: the first failure
// raises core::json::JsonDecodeError with the path of the offending value.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json.h"
#include "core/json/path.h"
#include "core/json/pretty_writer.h"
#include "openai/content_part.h"
#include "openai/tool_call.h"

namespace tavik::openai {

using ContentParts = std::vector<ChatCompletionContentPartParam>;

struct ChatCompletionMessageParam {
  struct System {
    ContentParts content;
    std::optional<std::string> name;
    friend bool operator==(const System&, const System&) = default;
  };
  struct User {
    ContentParts content;
    std::optional<std::string> name;
    friend bool operator==(const User&, const User&) = default;
  };
  struct Assistant {
    ContentParts content;  // may be empty
    std::optional<std::string> name;
    std::vector<ChatCompletionMessageToolCall> tool_calls;  // never absent, may be empty
    std::optional<ChatCompletionMessageFunctionCall> function_call;
    friend bool operator==(const Assistant&, const Assistant&) = default;
  };
  struct Tool {
    ContentParts content;
    std::string tool_call_id;  // the id of the call this message answers
    friend bool operator==(const Tool&, const Tool&) = default;
  };

  std::variant<System, User, Assistant, Tool> value;

  // The parts of whichever case this is.
  const ContentParts& content() const;

  // Keys: "role", then for system and user the content rule and "name"?; for assistant
  // "tool_calls" (always), the content rule, "name"?, "function_call"?; for tool "content"
  // (always an array) and "tool_call_id". The content rule: no part leaves "content" out, one
  // part without marker writes its text as a string, anything else writes the array.
  core::json::Json to_json() const;
  // The same form streamed, without building it: the text `write_pretty` gives for `to_json`.
  void write_json(core::json::PrettyWriter& out) const;

  // Reads a message: "Expected an object", "Missing 'role' field", "Unknown role: <role>",
  // "Missing 'content' field", "Expected 'content' to be a string or array",
  // "Expected 'name' to be a string", "Missing 'tool_calls' field",
  // "Missing 'tool_call_id' field", and the errors of nested parts and calls.
  static ChatCompletionMessageParam from_json(const core::json::Json& value,
                                              const core::json::JsonPath& path = {});

  friend bool operator==(const ChatCompletionMessageParam&,
                         const ChatCompletionMessageParam&) = default;
};

// Content conversions: a text gives one unmarked part (the empty text too), a part gives
// itself, an array gives the parts of every element in order.
ContentParts to_chat_completion_message_param_content(std::string_view text);
ContentParts to_chat_completion_message_param_content(const ChatCompletionContentPartParam& part);
template <class T>
ContentParts to_chat_completion_message_param_content(const std::vector<T>& items);

template <class T>
concept ToChatCompletionMessageParamContent = requires(const T& content) {
  { to_chat_completion_message_param_content(content) } -> std::same_as<ContentParts>;
};

template <class T>
ContentParts to_chat_completion_message_param_content(const std::vector<T>& items) {
  ContentParts out;
  for (const T& item : items) {
    ContentParts parts = to_chat_completion_message_param_content(item);
    out.insert(out.end(), std::make_move_iterator(parts.begin()),
               std::make_move_iterator(parts.end()));
  }
  return out;
}

template <ToChatCompletionMessageParamContent C>
ChatCompletionMessageParam system_message(const C& content,
                                          std::optional<std::string> name = std::nullopt) {
  return {ChatCompletionMessageParam::System{to_chat_completion_message_param_content(content),
                                             std::move(name)}};
}

template <ToChatCompletionMessageParamContent C>
ChatCompletionMessageParam user_message(const C& content,
                                        std::optional<std::string> name = std::nullopt) {
  return {ChatCompletionMessageParam::User{to_chat_completion_message_param_content(content),
                                           std::move(name)}};
}

// Absent content gives no parts; `function_call` is always absent.
ChatCompletionMessageParam assistant_message(
    std::optional<ContentParts> content = std::nullopt,
    std::optional<std::string> name = std::nullopt,
    std::vector<ChatCompletionMessageToolCall> tool_calls = {});

template <ToChatCompletionMessageParamContent C>
ChatCompletionMessageParam assistant_message(
    const C& content, std::optional<std::string> name = std::nullopt,
    std::vector<ChatCompletionMessageToolCall> tool_calls = {}) {
  return assistant_message(
      std::optional<ContentParts>(to_chat_completion_message_param_content(content)),
      std::move(name), std::move(tool_calls));
}

template <ToChatCompletionMessageParamContent C>
ChatCompletionMessageParam tool_message(const C& content, std::string tool_call_id) {
  return {ChatCompletionMessageParam::Tool{to_chat_completion_message_param_content(content),
                                           std::move(tool_call_id)}};
}

}  // namespace tavik::openai
