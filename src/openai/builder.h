// Assembly of one streamed reply from its chunks.
//
// Four builders, one for the completion, one per choice, one per message and one per tool
// call. The first chunk fixes id, created and model; the first chunk that carries usage, a
// system fingerprint or a service tier fixes each; choices and tool calls live in slots indexed
// as the chunks name them, filled by the first chunk that names a slot and never emptied; text
// only grows. Pieces are appended to growing strings, so a long reply of many small pieces costs
// time in proportion to its length.
//
// A builder lives for one chat attempt on one coroutine; it is not shared.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "openai/chunk.h"
#include "openai/completion.h"

namespace tavik::openai {

// A chunk can name choice and tool-call slots 0 to kMaxSlotIndex. The slot arrays grow to the
// largest index named plus one, so without a bound one small hostile chunk could ask for two
// thousand million slots. Real replies have a handful of each; the bound is generous and keeps
// the worst case (every choice naming the last tool-call slot) to a few megabytes of slots.
inline constexpr std::int32_t kMaxSlotIndex = 1023;

class ChatCompletionMessageToolCallBuilder {
 public:
  // A builder with empty arguments.
  ChatCompletionMessageToolCallBuilder(std::string id, std::string name);

  // Appends the delta's argument piece; a later id or name is ignored.
  void add_delta(const ChatCompletionChunkChoiceDeltaToolCall& delta);

  // The call with the accumulated arguments, present and possibly empty.
  ChatCompletionMessageToolCall to_tool_call() const;

 private:
  std::string id_;
  std::string name_;
  std::string arguments_;
};

class ChatCompletionMessageBuilder {
 public:
  // Appends content and refusal pieces and feeds tool-call deltas to their slots; the delta's
  // role is not used. Raises StreamError for a negative or too large tool-call index and for a
  // delta that would open a slot without an id or a function name.
  void add_delta(const ChatCompletionChunkChoiceDelta& delta);

  // An assistant message with the texts received and the filled tool-call slots in index order.
  ChatCompletionMessage to_message() const;

 private:
  std::optional<std::string> content_;
  std::optional<std::string> refusal_;
  std::vector<std::unique_ptr<ChatCompletionMessageToolCallBuilder>> tool_calls_;
};

class ChatCompletionChoiceBuilder {
 public:
  explicit ChatCompletionChoiceBuilder(std::int32_t index) : index_(index) {}

  // A present finish reason replaces the stored one; the delta goes to the message builder.
  void add_chunk(const ChatCompletionChunkChoice& choice);

  // The choice with its index, the message, the last finish reason received, no logprobs.
  ChatCompletionChoice to_choice() const;

 private:
  std::int32_t index_;
  std::optional<ChatCompletionChoiceFinishReason> finish_reason_;
  ChatCompletionMessageBuilder message_;
};

class ChatCompletionBuilder {
 public:
  // Takes the chunk's fields as described above and feeds each choice to its slot. Raises
  // StreamError for a negative or too large choice index (and the message builder's errors).
  // The chunk's error does not reach the completion.
  void add_chunk(const ChatCompletionChunk& chunk);

  // The assembled completion: filled choice slots in index order. Raises StreamError when no
  // chunk was added.
  ChatCompletion to_chat_completion() const;

 private:
  std::optional<std::string> id_;
  std::optional<std::int32_t> created_;
  std::optional<std::string> model_;
  std::optional<CompletionUsage> usage_;
  std::optional<std::string> system_fingerprint_;
  std::optional<ChatCompletionServiceTier> service_tier_;
  std::vector<std::unique_ptr<ChatCompletionChoiceBuilder>> choices_;
};

}  // namespace tavik::openai
