/*
 * Folds the chunks of a streamed reply into one completion. Each chunk passes down from completion
 * to choice to message to tool call, and each level keeps its part of the state. The finished
 * value is built by walking the same levels again without changing them. Choices and tool calls
 * share one slot lookup, which checks the index and grows the array on demand.
 */
#include "openai/builder.h"

#include "openai/stream_error.h"

namespace tavik::openai {

namespace {

// The slot for `index`, growing `slots` to index + 1 when needed; `what` names the index in
// the error ("choice", "tool call").
template <class T>
std::unique_ptr<T>& slot(std::vector<std::unique_ptr<T>>& slots, std::int32_t index,
                         const char* what) {
  // Has to come before the cast below, which would turn -1 into a huge unsigned index.
  if (index < 0) {
    throw StreamError(std::string("negative ") + what + " index " + std::to_string(index));
  }
  if (index > kMaxSlotIndex) {
    throw StreamError(std::string(what) + " index " + std::to_string(index) + " above the limit " +
                      std::to_string(kMaxSlotIndex));
  }
  const auto i = static_cast<std::size_t>(index);
  // New slots are null pointers. If index 2 arrives first, slots 0 and 1 stay null until named,
  // which is why readers of these arrays test each slot.
  if (i >= slots.size()) slots.resize(i + 1);
  return slots[i];
}

}  // namespace

ChatCompletionMessageToolCallBuilder::ChatCompletionMessageToolCallBuilder(std::string id,
                                                                           std::string name)
    : id_(std::move(id)), name_(std::move(name)) {}

void ChatCompletionMessageToolCallBuilder::add_delta(
    const ChatCompletionChunkChoiceDeltaToolCall& delta) {
  if (delta.function.arguments) arguments_ += *delta.function.arguments;
}

ChatCompletionMessageToolCall ChatCompletionMessageToolCallBuilder::to_tool_call() const {
  return tool_call(id_, name_, arguments_);
}

void ChatCompletionMessageBuilder::add_delta(const ChatCompletionChunkChoiceDelta& delta) {
  // Absent and empty differ: an empty piece makes content present as "", while a message that
  // received no piece keeps it absent.
  if (delta.content) {
    if (content_) {
      *content_ += *delta.content;
    } else {
      content_ = *delta.content;
    }
  }
  if (delta.refusal) {
    if (refusal_) {
      *refusal_ += *delta.refusal;
    } else {
      refusal_ = *delta.refusal;
    }
  }
  if (!delta.tool_calls) return;
  for (const auto& call : *delta.tool_calls) {
    // The reference is fetched anew for each call, since a later call in the same delta may grow
    // the vector and move its elements.
    auto& s = slot(tool_calls_, call.index, "tool call");
    // The id and name are needed only to open the slot; later deltas may omit them.
    if (!s) {
      if (!call.id) {
        throw StreamError("tool call " + std::to_string(call.index) + " opened without an id");
      }
      if (!call.function.name) {
        throw StreamError("tool call " + std::to_string(call.index) +
                          " opened without a function name");
      }
      s = std::make_unique<ChatCompletionMessageToolCallBuilder>(*call.id, *call.function.name);
    }
    // The opening delta passes through here too, so arguments sent along with the id and name are
    // kept.
    s->add_delta(call);
  }
}

ChatCompletionMessage ChatCompletionMessageBuilder::to_message() const {
  ChatCompletionMessage m;
  m.content = content_;
  m.refusal = refusal_;
  for (const auto& s : tool_calls_) {
    if (s) m.tool_calls.push_back(s->to_tool_call());
  }
  return m;
}

void ChatCompletionChoiceBuilder::add_chunk(const ChatCompletionChunkChoice& choice) {
  // Without the test, a later chunk that has no finish reason would erase the one already stored.
  if (choice.finish_reason) finish_reason_ = choice.finish_reason;
  message_.add_delta(choice.delta);
}

ChatCompletionChoice ChatCompletionChoiceBuilder::to_choice() const {
  return {index_, message_.to_message(), finish_reason_, std::nullopt};
}

void ChatCompletionBuilder::add_chunk(const ChatCompletionChunk& chunk) {
  if (!id_) id_ = chunk.id;
  if (!created_) created_ = chunk.created;
  if (!model_) model_ = chunk.model;
  // Tests both sides, so a chunk without usage leaves the place open for a later one.
  if (!usage_ && chunk.usage) usage_ = chunk.usage;
  if (!system_fingerprint_ && chunk.system_fingerprint) {
    system_fingerprint_ = chunk.system_fingerprint;
  }
  if (!service_tier_ && chunk.service_tier) service_tier_ = chunk.service_tier;
  for (const auto& choice : chunk.choices) {
    auto& s = slot(choices_, choice.index, "choice");
    if (!s) s = std::make_unique<ChatCompletionChoiceBuilder>(choice.index);
    s->add_chunk(choice);
  }
}

ChatCompletion ChatCompletionBuilder::to_chat_completion() const {
  // The first add_chunk sets all three, so a gap means that no chunk came. The check also guards
  // the dereferences below.
  if (!id_ || !created_ || !model_) throw StreamError("stream ended before its first chunk");
  ChatCompletion c;
  c.id = *id_;
  for (const auto& s : choices_) {
    // Skipping empty slots closes the gaps, so position and index can differ: if just index 2 was
    // named, it lands at position 0 and still carries index 2.
    if (s) c.choices.push_back(s->to_choice());
  }
  c.created = *created_;
  c.model = *model_;
  c.usage = usage_;
  c.system_fingerprint = system_fingerprint_;
  c.service_tier = service_tier_;
  return c;
}

}  // namespace tavik::openai
