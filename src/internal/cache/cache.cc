/*
 * Sets cache markers on a request's messages, taking them by value and rebuilding the ones that
 * change. One pass marks the run of system messages at the front; a second walks back from the end
 * for the user and tool messages. Both hand the parts to the same function, which decides whether
 * the last one can carry a marker.
 */
#include "internal/cache/cache.h"

#include <cstddef>
#include <optional>
#include <utility>

namespace tavik::internal::cache {

using openai::ChatCompletionMessageParam;

namespace {

bool is_user_or_tool(const ChatCompletionMessageParam& m) {
  return std::holds_alternative<ChatCompletionMessageParam::User>(m.value) ||
         std::holds_alternative<ChatCompletionMessageParam::Tool>(m.value);
}

}  // namespace

openai::ContentParts cache_content_parts(openai::ContentParts parts) {
  // Services that take markers refuse a marked empty text.
  if (parts.empty() || parts.back().text.empty()) return parts;
  parts.back() =
      openai::text_content_part(std::move(parts.back().text), openai::CacheControl::Ephemeral);
  return parts;
}

ChatCompletionMessageParam cache_message(ChatCompletionMessageParam message) {
  if (auto* user = std::get_if<ChatCompletionMessageParam::User>(&message.value)) {
    // The name is dropped here even when the parts come back unmarked, as with an empty last text.
    return {ChatCompletionMessageParam::User{cache_content_parts(std::move(user->content)),
                                             std::nullopt}};
  }
  if (auto* tool = std::get_if<ChatCompletionMessageParam::Tool>(&message.value)) {
    return {ChatCompletionMessageParam::Tool{cache_content_parts(std::move(tool->content)),
                                             std::move(tool->tool_call_id)}};
  }
  return message;
}

std::vector<ChatCompletionMessageParam> cache_messages(
    std::vector<ChatCompletionMessageParam> messages) {
  std::size_t first_rest = 0;
  for (; first_rest < messages.size(); ++first_rest) {
    auto* system = std::get_if<ChatCompletionMessageParam::System>(&messages[first_rest].value);
    if (system == nullptr) break;
    system->content = cache_content_parts(std::move(system->content));
    system->name.reset();
  }
  // The last two user or tool messages after the leading system messages.
  int marked = 0;
  // Keeping i one above the index stops the unsigned count from wrapping at zero. For system,
  // user, assistant, tool, first_rest is 1, and i = 4 and i = 2 mark the tool and user messages.
  for (std::size_t i = messages.size(); i > first_rest && marked < 2; --i) {
    ChatCompletionMessageParam& m = messages[i - 1];
    if (!is_user_or_tool(m)) continue;
    m = cache_message(std::move(m));
    ++marked;
  }
  return messages;
}

}  // namespace tavik::internal::cache
