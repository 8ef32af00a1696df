// The record of one conversation with the model: every message sent and every reply, oldest
// first, each stamped with the time it was added.
//
// A conversation only grows while its turns succeed; the one way back is `restore`, which takes
// it to a `Checkpoint` made earlier, for a turn that could not be kept. Its JSON form is the
// conversation file: {"name", "id", "messages", "created_at", "updated_at", "description"?},
// each message {"timestamp" (the stamp's digits as a string), "message", "usage"?}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "core/json/json.h"
#include "core/json/pretty_writer.h"
#include "openai/message_param.h"
#include "openai/usage.h"

namespace tavik::internal::conversation {

struct Message {
  std::int64_t timestamp = 0;  // milliseconds since the epoch
  std::optional<openai::CompletionUsage> usage;
  openai::ChatCompletionMessageParam message;

  core::json::Json to_json() const;
  // The same form, streamed.
  void write_json(core::json::PrettyWriter& out) const;
};

class Conversation {
 public:
  // Where a conversation stood: its length and its `updated_at`.
  struct Checkpoint {
    std::size_t size = 0;
    std::int64_t updated_at = 0;
  };

  // An empty conversation; `created_at` and then `updated_at` read from the clock.
  Conversation(std::shared_ptr<const clock::Clock> clock, std::string name,
               std::optional<std::string> description, std::string id);

  std::int64_t created_at() const { return created_at_; }
  std::int64_t updated_at() const { return updated_at_; }
  const std::string& name() const { return name_; }
  const std::optional<std::string>& description() const { return description_; }
  const std::string& id() const { return id_; }
  const std::vector<Message>& messages() const { return messages_; }

  // Appends the message stamped with the clock's reading, which becomes `updated_at`.
  void add_message(openai::ChatCompletionMessageParam message,
                   std::optional<openai::CompletionUsage> usage = std::nullopt);

  // The messages as chat messages, in order.
  std::vector<openai::ChatCompletionMessageParam> to_param() const;

  Checkpoint checkpoint() const { return {messages_.size(), updated_at_}; }
  // Drops the messages added since `checkpoint` and puts `updated_at` back.
  void restore(const Checkpoint& checkpoint);

  core::json::Json to_json() const;
  // The same form streamed, as the file is written: the text is that of `to_json` without
  // the whole conversation built as a `Json` first.
  void write_json(core::json::PrettyWriter& out) const;

 private:
  std::int64_t created_at_;
  std::int64_t updated_at_;
  std::shared_ptr<const clock::Clock> clock_;
  std::string name_;
  std::optional<std::string> description_;
  std::string id_;
  std::vector<Message> messages_;
};

}  // namespace tavik::internal::conversation
