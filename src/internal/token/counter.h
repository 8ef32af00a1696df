// The token estimate of a chat request: what the agent reports before each model call and what
// the pruner weighs while it clears old tool outputs.
//
// The estimate is the number of cl100k_base tokens of the texts the request carries, with
// fixed amounts: 7 per request (327 when it declares a tool), and per tool declaration
// tokens(name) + 20 + 2 x tokens(description) + tokens(schema as 2-space indented JSON) / sqrt 2
// (truncated). A message counts the texts of its parts; an assistant message adds the id, the
// function name and the arguments of each tool call. Names of messages, tool-call ids of tool
// messages, cache markers and every other request field do not count; nor does the model.
//
// Each count of a request logs "TokenCounted" {"token_count": n} at Info. A failed count
// (the encoder's `Pcre2Error`) logs nothing and raises the error.
//
// The counts of messages and tool declarations are remembered (count_memo.h), so counting a
// conversation again encodes only what is new in it; results are the same as without the memo.
// A counter is used from one thread (the event loop's). Copies count with the same encoding and
// share one memory, so a copy given to the pruner finds what the agent's counter encoded for
// the same request: the first turn of a long conversation encodes it once, not twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "async/async.h"
#include "internal/pino/logger.h"
#include "internal/tiktoken/encoding.h"
#include "internal/token/count_memo.h"
#include "openai/message_param.h"
#include "openai/request.h"
#include "openai/tool_call.h"

namespace tavik::internal::token {

// The base amount of a request without and with tool declarations, and of each declaration.
inline constexpr std::int64_t kRequestTokens = 7;
inline constexpr std::int64_t kRequestWithToolsTokens = 327;
inline constexpr std::int64_t kToolTokens = 20;

class Counter {
 public:
  // A counter with an encoding of its own. Raises what building the encoding raises.
  static Counter new_(pino::Logger logger);

  // A counter over `encoding` (cl100k_base for the system; tests give smaller ones).
  Counter(pino::Logger logger, tiktoken::Encoding encoding);

  // The request's estimate, after its "TokenCounted" record has been taken by the logger.
  // Raises the encoder's error (nothing logged) or the transport's. The request and the counter
  // must outlive the returned operation.
  async::Async<std::int64_t> count_param(const openai::ChatCompletionParam& request) const;

  // Writes the "TokenCounted" record of a request whose estimate `n` was worked out from an
  // earlier count (the pruner changes one message at a time); returns once the logger took it.
  async::Async<void> report(std::int64_t n) const;

  std::int64_t count_tool(const openai::ChatCompletionToolParam& tool) const;
  std::int64_t count_messages(const std::vector<openai::ChatCompletionMessageParam>& m) const;
  std::int64_t count_message(const openai::ChatCompletionMessageParam& message) const;
  std::int64_t count_content_parts(const openai::ContentParts& parts) const;
  std::int64_t count_function(const openai::ChatCompletionMessageToolCallFunction& f) const;
  // tokens(text): the number of ids the encoding gives for it.
  std::int64_t _count_string(std::string_view text) const;

  // How many texts have been encoded so far, memo hits excluded.
  std::size_t encoded_texts() const { return encoded_texts_; }

 private:
  // The estimate without logging.
  std::int64_t total(const openai::ChatCompletionParam& request) const;

  pino::Logger logger_;
  tiktoken::Encoding encoding_;
  std::shared_ptr<CountMemo> memo_;
  mutable std::size_t encoded_texts_ = 0;
};

}  // namespace tavik::internal::token
