#include "context/pruner.h"

#include <string>
#include <utility>

namespace tavik::context {

namespace {

using openai::ChatCompletionMessageParam;

// Lends the caller's messages to a request for the length of a pruning, so nothing is copied,
// and gives them back on every way out.
class Lent {
 public:
  Lent(std::vector<ChatCompletionMessageParam>& messages,
       const std::vector<openai::ChatCompletionToolParam>& tools)
      : owner_(messages),
        request_(openai::chat_completion(std::string(kPrunerModel), std::move(messages), tools)) {}
  ~Lent() { owner_ = std::move(request_.messages); }
  Lent(const Lent&) = delete;
  Lent& operator=(const Lent&) = delete;

  openai::ChatCompletionParam& request() { return request_; }

 private:
  std::vector<ChatCompletionMessageParam>& owner_;
  openai::ChatCompletionParam request_;
};

}  // namespace

Pruner Pruner::new_(std::int32_t threshold, internal::pino::Logger logger) {
  internal::token::Counter counter = internal::token::Counter::new_(logger);
  return Pruner(threshold, std::move(logger), std::move(counter));
}

Pruner::Pruner(std::int32_t threshold, internal::pino::Logger logger,
               internal::token::Counter counter)
    : threshold_(threshold), logger_(std::move(logger)), counter_(std::move(counter)) {}

async::Async<std::int64_t> Pruner::prune_messages(
    std::vector<ChatCompletionMessageParam>& messages,
    const std::vector<openai::ChatCompletionToolParam>& tools) {
  Lent lent(messages, tools);
  std::vector<ChatCompletionMessageParam>& ms = lent.request().messages;
  const std::int64_t origin = co_await counter_.count_param(lent.request());
  if (origin <= threshold_) co_return origin;

  std::int64_t pruned = origin;
  const std::size_t n = ms.size();
  for (std::size_t i = 0; i < n; ++i) {
    auto* tool = std::get_if<ChatCompletionMessageParam::Tool>(&ms[i].value);
    if (tool == nullptr) continue;
    // The old message's count comes from the counter's memory (the first count saw it). The
    // notice counts the same in every message, so it is counted once for the pruner's life:
    // the memory it shares with the agent's counter forgets what the agent's count does not
    // look up again.
    const std::int64_t old_count = counter_.count_message(ms[i]);
    std::string id = std::move(tool->tool_call_id);
    ms[i] = openai::tool_message(kClearedNotice, std::move(id));
    if (!notice_tokens_) notice_tokens_ = counter_.count_message(ms[i]);
    pruned += *notice_tokens_ - old_count;
    co_await counter_.report(pruned);
    co_await logger_.info(
        "ContextPruned",
        {{"origin_token_count", origin}, {"pruned_token_count", pruned}, {"message_index", i}});
    if (pruned <= threshold_) co_return pruned;
  }
  co_return pruned;
}

}  // namespace tavik::context
