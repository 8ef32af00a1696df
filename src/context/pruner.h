// Keeps a request within the model's budget by clearing old tool outputs.
//
// When the messages and tool declarations of a request count more tokens than the threshold
// (the model's `safe_zone_tokens`), tool messages are cleared from the oldest on, each keeping
// its place and its `tool_call_id` while its content becomes the one text part kClearedNotice,
// until the request fits or no tool message is left. Nothing is removed, and no other message,
// tool call or declaration is touched; a request that still does not fit is left so.
//
// Records, at Info: "TokenCounted" {"token_count"} for the first count and again for each
// cleared message, then "ContextPruned" {"origin_token_count", "pruned_token_count",
// "message_index"} for each cleared message, all sharing the first count as origin.
//
// Only the first count encodes the request. Clearing a message changes the estimate by the
// difference between its count and the notice's and by nothing else, so each later count is
// the one before minus the cleared message's count plus the notice's; the counter remembers
// the message's from the first count, the notice's is counted once, and the numbers are those
// of counting the whole request anew.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "async/async.h"
#include "internal/pino/logger.h"
#include "internal/token/counter.h"
#include "openai/message_param.h"
#include "openai/request.h"

namespace tavik::context {

// The content of a cleared tool message.
inline constexpr std::string_view kClearedNotice =
    "[Cleared: tool output. If you want to see the output, you can use the tool again.]";

// The model named in the requests the pruner counts; the counter does not read it.
inline constexpr std::string_view kPrunerModel = "gpt-4o";

class Pruner {
 public:
  // A pruner with a counter and an encoding of its own. Raises what building the encoding
  // raises.
  static Pruner new_(std::int32_t threshold, internal::pino::Logger logger);

  Pruner(std::int32_t threshold, internal::pino::Logger logger, internal::token::Counter counter);

  std::int32_t threshold() const { return threshold_; }
  const internal::token::Counter& counter() const { return counter_; }

  // Clears tool messages of `messages` in place until the request of `messages` and `tools`
  // fits the threshold, and gives the request's estimate as it is left (the first count when
  // nothing was cleared): what any counter would count for it. Raises what counting or logging
  // raises; messages cleared before that stay cleared. `messages` must belong to the caller
  // alone until this returns.
  async::Async<std::int64_t> prune_messages(
      std::vector<openai::ChatCompletionMessageParam>& messages,
      const std::vector<openai::ChatCompletionToolParam>& tools);

 private:
  std::int32_t threshold_;
  internal::pino::Logger logger_;
  internal::token::Counter counter_;
  // The count of a cleared message, once one has been cleared.
  std::optional<std::int64_t> notice_tokens_;
};

}  // namespace tavik::context
