/*
 * Keeps a conversation's messages with their stamps and turns them into JSON in two ways, as a
 * built value and as a stream. Both write the same keys in the same order, so a field added to one
 * must be added to the other. New messages go only to the end, which is why a length and a time
 * are enough to go back to an earlier state.
 */
#include "internal/conversation/conversation.h"

#include <string>
#include <utility>

namespace tavik::internal::conversation {

using core::json::Json;

Json Message::to_json() const {
  Json out = Json::object();
  out["timestamp"] = std::to_string(timestamp);
  out["message"] = message.to_json();
  if (usage) out["usage"] = usage->to_json();
  return out;
}

void Message::write_json(core::json::PrettyWriter& out) const {
  out.begin_object();
  out.key("timestamp");
  out.string(std::to_string(timestamp));
  out.key("message");
  message.write_json(out);
  if (usage) {
    out.key("usage");
    out.value(usage->to_json());
  }
  out.end_object();
}

// Members are initialised in the order the class declares them, so both readings happen before the
// clock pointer is moved away. Declaring clock_ ahead of the times would leave the parameter null
// when they read it.
Conversation::Conversation(std::shared_ptr<const clock::Clock> clock, std::string name,
                           std::optional<std::string> description, std::string id)
    : created_at_(clock->now()),
      updated_at_(clock->now()),
      clock_(std::move(clock)),
      name_(std::move(name)),
      description_(std::move(description)),
      id_(std::move(id)) {}

void Conversation::add_message(openai::ChatCompletionMessageParam message,
                               std::optional<openai::CompletionUsage> usage) {
  // One reading serves both the message and the conversation, so updated_at equals the last
  // message's stamp.
  const std::int64_t t = clock_->now();
  messages_.push_back(Message{t, std::move(usage), std::move(message)});
  updated_at_ = t;
}

std::vector<openai::ChatCompletionMessageParam> Conversation::to_param() const {
  std::vector<openai::ChatCompletionMessageParam> out;
  out.reserve(messages_.size());
  for (const Message& m : messages_) out.push_back(m.message);
  return out;
}

void Conversation::restore(const Checkpoint& checkpoint) {
  // A checkpoint longer than the list, such as one made before a cut to an earlier one, erases
  // nothing; the test keeps the iterator inside the vector.
  if (checkpoint.size < messages_.size()) {
    messages_.erase(messages_.begin() + static_cast<std::ptrdiff_t>(checkpoint.size),
                    messages_.end());
  }
  updated_at_ = checkpoint.updated_at;
}

Json Conversation::to_json() const {
  Json out = Json::object();
  out["name"] = name_;
  out["id"] = id_;
  Json ms = Json::array();
  for (const Message& m : messages_) ms.push_back(m.to_json());
  out["messages"] = std::move(ms);
  out["created_at"] = created_at_;
  out["updated_at"] = updated_at_;
  if (description_) out["description"] = *description_;
  return out;
}

void Conversation::write_json(core::json::PrettyWriter& out) const {
  out.begin_object();
  out.key("name");
  out.string(name_);
  out.key("id");
  out.string(id_);
  out.key("messages");
  out.begin_array();
  for (const Message& m : messages_) m.write_json(out);
  out.end_array();
  out.key("created_at");
  out.number(created_at_);
  out.key("updated_at");
  out.number(updated_at_);
  if (description_) {
    out.key("description");
    out.string(*description_);
  }
  out.end_object();
}

}  // namespace tavik::internal::conversation
