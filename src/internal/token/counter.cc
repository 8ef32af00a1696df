#include "internal/token/counter.h"

#include <memory>
#include <string>
#include <utility>

#include "core/json/write.h"

namespace tavik::internal::token {

namespace {

using openai::ChatCompletionMessageParam;

// Divides a schema's token count; the weight of the parameter schema in a declaration.
constexpr double kSchemaDivisor = 1.4142135623730951;

// Memo keys. Each text is written with its length before it, so a key is never the key of
// other texts; the first byte keeps message and declaration keys apart.
void append_text(std::string& key, std::string_view text) {
  key += std::to_string(text.size());
  key += ':';
  key += text;
}

std::string message_key(const ChatCompletionMessageParam& message) {
  std::string key = "m";
  const openai::ContentParts& parts = message.content();
  key += std::to_string(parts.size()) + ";";
  for (const auto& part : parts) append_text(key, part.text);
  if (const auto* assistant = std::get_if<ChatCompletionMessageParam::Assistant>(&message.value)) {
    key += std::to_string(assistant->tool_calls.size()) + ";";
    for (const auto& call : assistant->tool_calls) {
      append_text(key, call.id);
      append_text(key, call.function.name);
      if (call.function.arguments) {
        key += '+';
        append_text(key, *call.function.arguments);
      } else {
        key += '-';
      }
    }
  }
  return key;
}

// The bytes of the texts that a message's count is made of.
std::size_t text_size(const ChatCompletionMessageParam& message) {
  std::size_t n = 0;
  for (const auto& part : message.content()) n += part.text.size();
  if (const auto* assistant = std::get_if<ChatCompletionMessageParam::Assistant>(&message.value)) {
    for (const auto& call : assistant->tool_calls) {
      n += call.id.size() + call.function.name.size() +
           (call.function.arguments ? call.function.arguments->size() : 0);
    }
  }
  return n;
}

}  // namespace

Counter::Counter(pino::Logger logger, tiktoken::Encoding encoding)
    : logger_(std::move(logger)),
      encoding_(std::move(encoding)),
      memo_(std::make_shared<CountMemo>()) {}

Counter Counter::new_(pino::Logger logger) {
  return Counter(std::move(logger), tiktoken::cl100k_base());
}

async::Async<std::int64_t> Counter::count_param(const openai::ChatCompletionParam& request) const {
  const std::int64_t n = total(request);
  co_await report(n);
  co_return n;
}

async::Async<void> Counter::report(std::int64_t n) const {
  co_await logger_.info("TokenCounted", {{"token_count", n}});
}

std::int64_t Counter::total(const openai::ChatCompletionParam& request) const {
  // Whatever this request does not look up again is forgotten after the next one.
  memo_->next_generation();
  std::int64_t n = request.tools.empty() ? kRequestTokens : kRequestWithToolsTokens;
  for (const auto& tool : request.tools) n += count_tool(tool);
  return n + count_messages(request.messages);
}

std::int64_t Counter::count_tool(const openai::ChatCompletionToolParam& tool) const {
  const openai::FunctionDefinition& f = tool.function;
  const std::string schema = core::json::write_pretty(f.parameters);
  std::string key = "t";
  append_text(key, f.name);
  append_text(key, f.description);
  append_text(key, schema);
  if (const auto known = memo_->find(key)) return *known;

  const std::int64_t schema_tokens = _count_string(schema);
  const std::int64_t n =
      _count_string(f.name) + kToolTokens + 2 * _count_string(f.description) +
      static_cast<std::int64_t>(static_cast<double>(schema_tokens) / kSchemaDivisor);
  memo_->insert(std::move(key), n);
  return n;
}

std::int64_t Counter::count_messages(
    const std::vector<openai::ChatCompletionMessageParam>& messages) const {
  std::int64_t n = 0;
  for (const auto& m : messages) n += count_message(m);
  return n;
}

std::int64_t Counter::count_message(const ChatCompletionMessageParam& message) const {
  // A message too large to be remembered is counted anew each time: its key would be another
  // copy of it, kept for as long as the message is in the conversation.
  const bool remembered = text_size(message) <= kMaxMemoKeyBytes;
  std::string key = remembered ? message_key(message) : std::string();
  if (remembered) {
    if (const auto known = memo_->find(key)) return *known;
  }

  std::int64_t n = count_content_parts(message.content());
  if (const auto* assistant = std::get_if<ChatCompletionMessageParam::Assistant>(&message.value)) {
    for (const auto& call : assistant->tool_calls) {
      n += _count_string(call.id) + count_function(call.function);
    }
  }
  if (remembered) memo_->insert(std::move(key), n);
  return n;
}

std::int64_t Counter::count_content_parts(const openai::ContentParts& parts) const {
  std::int64_t n = 0;
  for (const auto& part : parts) n += _count_string(part.text);
  return n;
}

std::int64_t Counter::count_function(
    const openai::ChatCompletionMessageToolCallFunction& function) const {
  return _count_string(function.name) +
         (function.arguments ? _count_string(*function.arguments) : 0);
}

std::int64_t Counter::_count_string(std::string_view text) const {
  ++encoded_texts_;
  return static_cast<std::int64_t>(encoding_.count(text));
}

}  // namespace tavik::internal::token
