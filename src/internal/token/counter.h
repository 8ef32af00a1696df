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
//
// That first turn finds the memo empty and has the whole conversation to encode, some
// megabytes' worth of milliseconds. When the texts a request's count does not find in the memo
// come to kWorkerCountBytes or more, `count_param` encodes them on the runtime's worker pool,
// in up to kMaxCountJobs jobs at once, each over a contiguous share of the texts that it holds
// a copy of; the memo is filled on the loop thread once they are back. A smaller count (every
// turn of a long run) is encoded on the loop thread, without a round trip to a worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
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

// The new text from which a count is encoded on the worker pool (a millisecond or two of
// encoding, far above the cost of handing out the jobs), and the most jobs it takes.
inline constexpr std::size_t kWorkerCountBytes = std::size_t{64} << 10;
inline constexpr std::size_t kMaxCountJobs = 4;

class Counter {
 public:
  // A counter with an encoding of its own. Raises what building the encoding raises.
  static Counter new_(pino::Logger logger);

  // A counter over `encoding` (cl100k_base for the system; tests give smaller ones).
  Counter(pino::Logger logger, tiktoken::Encoding encoding);

  // The request's estimate, after its "TokenCounted" record has been taken by the logger.
  // Raises the encoder's error (nothing logged) or the transport's. The request and the counter
  // must outlive the returned operation. A count cancelled while its jobs run raises
  // `Cancelled` once they have ended, and remembers nothing of them.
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
  // How many counts have encoded on the worker pool.
  std::size_t worker_counts() const { return worker_counts_; }

 private:
  // The counts of `texts` (`bytes` long in all), in order, on the loop thread or the pool.
  async::Async<std::vector<std::int64_t>> count_texts(std::span<const std::string_view> texts,
                                                      std::size_t bytes) const;

  pino::Logger logger_;
  // Shared with the jobs of a count, which hold their own copies of the texts they encode.
  std::shared_ptr<const tiktoken::Encoding> encoding_;
  std::shared_ptr<CountMemo> memo_;
  mutable std::size_t encoded_texts_ = 0;
  mutable std::size_t worker_counts_ = 0;
};

}  // namespace tavik::internal::token
