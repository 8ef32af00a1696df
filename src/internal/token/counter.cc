#include "internal/token/counter.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "async/task_group.h"
#include "async/try_await.h"
#include "async/worker_job.h"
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

// Calls `f` with each text that a message's count is made of, in order.
template <class F>
void for_each_text(const ChatCompletionMessageParam& message, F f) {
  for (const auto& part : message.content()) f(std::string_view(part.text));
  if (const auto* assistant = std::get_if<ChatCompletionMessageParam::Assistant>(&message.value)) {
    for (const auto& call : assistant->tool_calls) {
      f(std::string_view(call.id));
      f(std::string_view(call.function.name));
      if (call.function.arguments) f(std::string_view(*call.function.arguments));
    }
  }
}

// The bytes of the texts that a message's count is made of.
std::size_t text_size(const ChatCompletionMessageParam& message) {
  std::size_t n = 0;
  for_each_text(message, [&n](std::string_view text) { n += text.size(); });
  return n;
}

std::int64_t tool_tokens(std::int64_t name, std::int64_t description, std::int64_t schema) {
  return name + kToolTokens + 2 * description +
         static_cast<std::int64_t>(static_cast<double>(schema) / kSchemaDivisor);
}

std::string tool_key(const openai::FunctionDefinition& f, std::string_view schema) {
  std::string key = "t";
  append_text(key, f.name);
  append_text(key, f.description);
  append_text(key, schema);
  return key;
}

// The texts of a request's count that the memo did not know, gathered before any is encoded
// so that they can be encoded together; then each message's or declaration's count is made of
// its texts' counts and remembered, in the request's order.
class Plan {
 public:
  explicit Plan(CountMemo& memo) : memo_(memo) {}

  void add_tool(const openai::ChatCompletionToolParam& tool) {
    const openai::FunctionDefinition& f = tool.function;
    const std::string& schema = schemas_.emplace_back(core::json::write_pretty(f.parameters));
    std::string key = tool_key(f, schema);
    if (const auto known = memo_.find(key)) {
      known_ += *known;
      schemas_.pop_back();
      return;
    }
    if (Item* item = add(std::move(key), true, true)) {
      add_text(*item, f.name);
      add_text(*item, f.description);
      add_text(*item, schema);
    }
  }

  void add_message(const ChatCompletionMessageParam& message) {
    // A message too large to be remembered is counted anew each time: its key would be another
    // copy of it, kept for as long as the message is in the conversation.
    const bool remembered = text_size(message) <= kMaxMemoKeyBytes;
    std::string key = remembered ? message_key(message) : std::string();
    if (remembered) {
      if (const auto known = memo_.find(key)) {
        known_ += *known;
        return;
      }
    }
    Item* item = add(std::move(key), remembered, false);
    if (item == nullptr) return;
    for_each_text(message, [&](std::string_view text) { add_text(*item, text); });
  }

  const std::vector<std::string_view>& texts() const { return texts_; }
  std::size_t bytes() const { return bytes_; }

  // The total of the request's messages and declarations, from the counts of texts() in order;
  // remembers what was new.
  std::int64_t finish(const std::vector<std::int64_t>& counts) {
    std::int64_t n = known_;
    for (Item& item : items_) {
      if (item.same_as != nullptr) {
        n += item.same_as->count;
        continue;
      }
      const std::int64_t* c = counts.data() + item.first;
      if (item.tool) {
        item.count = tool_tokens(c[0], c[1], c[2]);
      } else {
        item.count = 0;
        for (std::size_t i = 0; i < item.size; ++i) item.count += c[i];
      }
      n += item.count;
      if (item.remembered) memo_.insert(std::move(item.key), item.count);
    }
    return n;
  }

 private:
  struct Item {
    std::string key;  // empty when not remembered
    bool remembered;
    bool tool;
    std::size_t first = 0;  // its texts: texts_[first, first + size)
    std::size_t size = 0;
    const Item* same_as = nullptr;  // an earlier item of the same key, whose count is its own
    std::int64_t count = 0;
  };

  // A new item; null when an earlier one has the same key (and so the same count), and this
  // one only refers to it.
  Item* add(std::string key, bool remembered, bool tool) {
    Item& item = items_.emplace_back(Item{std::move(key), remembered, tool});
    item.first = texts_.size();
    if (!remembered) return &item;
    // The deque keeps every item, and so the key this view is of, where it is.
    const auto [at, inserted] = by_key_.try_emplace(std::string_view(item.key), &item);
    if (inserted) return &item;
    item.same_as = at->second;
    return nullptr;
  }

  void add_text(Item& item, std::string_view text) {
    texts_.push_back(text);
    bytes_ += text.size();
    ++item.size;
  }

  CountMemo& memo_;
  std::int64_t known_ = 0;
  std::deque<std::string> schemas_;
  std::deque<Item> items_;
  std::unordered_map<std::string_view, const Item*> by_key_;
  std::vector<std::string_view> texts_;
  std::size_t bytes_ = 0;
};

// One share of a count's texts, encoded on a worker. It holds a copy of the texts and the
// encoding, so nothing it reads or writes belongs to the count that made it.
class CountJob : public async::Job {
 public:
  CountJob(std::shared_ptr<const tiktoken::Encoding> encoding,
           std::span<const std::string_view> texts)
      : encoding_(std::move(encoding)) {
    std::size_t bytes = 0;
    for (std::string_view text : texts) bytes += text.size();
    text_.reserve(bytes);
    ends_.reserve(texts.size());
    for (std::string_view text : texts) {
      text_ += text;
      ends_.push_back(text_.size());
    }
  }

  std::size_t size() const { return ends_.size(); }
  // Read on the loop thread once the job's completion came back.
  bool finished() const { return finished_; }
  const std::exception_ptr& error() const { return error_; }
  const std::vector<std::int64_t>& counts() const { return counts_; }
  // The job's i-th text, for counting it on the loop thread when the job could not run.
  std::string_view text(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }

 protected:
  void work() override {
    try {
      counts_.reserve(ends_.size());
      for (std::size_t i = 0; i < ends_.size(); ++i) {
        counts_.push_back(static_cast<std::int64_t>(encoding_->count(text(i))));
      }
    } catch (...) {
      error_ = std::current_exception();
    }
    finished_ = true;
  }

 private:
  std::shared_ptr<const tiktoken::Encoding> encoding_;
  std::string text_;
  std::vector<std::size_t> ends_;
  std::vector<std::int64_t> counts_;
  std::exception_ptr error_;
  bool finished_ = false;
};

// How many jobs a count of many new texts takes: one per processor up to kMaxCountJobs, and
// none (the loop thread encodes) when there is one processor only.
std::size_t count_jobs() {
  static const std::size_t jobs =
      std::min<std::size_t>(kMaxCountJobs, std::thread::hardware_concurrency());
  return jobs;
}

}  // namespace

Counter::Counter(pino::Logger logger, tiktoken::Encoding encoding)
    : logger_(std::move(logger)),
      encoding_(std::make_shared<const tiktoken::Encoding>(std::move(encoding))),
      memo_(std::make_shared<CountMemo>()) {}

Counter Counter::new_(pino::Logger logger) {
  return Counter(std::move(logger), tiktoken::cl100k_base());
}

async::Async<std::int64_t> Counter::count_param(const openai::ChatCompletionParam& request) const {
  // Whatever this request does not look up again is forgotten after the next one.
  memo_->next_generation();
  Plan plan(*memo_);
  for (const auto& tool : request.tools) plan.add_tool(tool);
  for (const auto& message : request.messages) plan.add_message(message);
  const std::vector<std::int64_t> counts = co_await count_texts(plan.texts(), plan.bytes());
  const std::int64_t n =
      (request.tools.empty() ? kRequestTokens : kRequestWithToolsTokens) + plan.finish(counts);
  co_await report(n);
  co_return n;
}

async::Async<std::vector<std::int64_t>> Counter::count_texts(
    std::span<const std::string_view> texts, std::size_t bytes) const {
  std::vector<std::int64_t> counts;
  counts.reserve(texts.size());
  const std::size_t share_count = bytes >= kWorkerCountBytes ? count_jobs() : 1;
  if (share_count < 2) {
    for (std::string_view text : texts) counts.push_back(_count_string(text));
    co_return counts;
  }

  // Contiguous shares of about equal bytes; the last takes what is left.
  std::vector<std::shared_ptr<CountJob>> jobs;
  std::size_t begin = 0;
  std::size_t taken = 0;
  for (std::size_t j = 0; j < share_count && begin < texts.size(); ++j) {
    std::size_t end = begin;
    if (j + 1 == share_count) {
      end = texts.size();
    } else {
      const std::size_t goal = bytes / share_count * (j + 1);
      while (end < texts.size() && (end == begin || taken < goal)) taken += texts[end++].size();
    }
    jobs.push_back(std::make_shared<CountJob>(encoding_, texts.subspan(begin, end - begin)));
    begin = end;
  }
  ++worker_counts_;
  co_await async::with_task_group<void>(
      [&jobs](async::TaskGroup<void>& group) -> async::Async<void> {
        for (const std::shared_ptr<CountJob>& job : jobs) {
          group.spawn_bg([job]() -> async::Async<void> {
            // Without a thread for it the job does not run, and its texts are counted below.
            // The wait outlasts a cancellation until the job has ended.
            const async::Outcome<int> ran =
                co_await async::try_await(async::perform_job_in_worker(job, "@token.count()"));
            ran.rethrow_if_cancelled();
          });
        }
        co_return;
      });
  for (const std::shared_ptr<CountJob>& job : jobs) {
    if (!job->finished()) {
      for (std::size_t i = 0; i < job->size(); ++i) counts.push_back(_count_string(job->text(i)));
      continue;
    }
    // The first failing text, in order, is the one the loop thread would have stopped at.
    if (job->error()) std::rethrow_exception(job->error());
    counts.insert(counts.end(), job->counts().begin(), job->counts().end());
    encoded_texts_ += job->size();
  }
  co_return counts;
}

async::Async<void> Counter::report(std::int64_t n) const {
  co_await logger_.info("TokenCounted", {{"token_count", n}});
}

std::int64_t Counter::count_tool(const openai::ChatCompletionToolParam& tool) const {
  const openai::FunctionDefinition& f = tool.function;
  const std::string schema = core::json::write_pretty(f.parameters);
  std::string key = tool_key(f, schema);
  if (const auto known = memo_->find(key)) return *known;

  const std::int64_t schema_tokens = _count_string(schema);
  const std::int64_t n =
      tool_tokens(_count_string(f.name), _count_string(f.description), schema_tokens);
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

  std::int64_t n = 0;
  for_each_text(message, [&](std::string_view text) { n += _count_string(text); });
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
  return static_cast<std::int64_t>(encoding_->count(text));
}

}  // namespace tavik::internal::token
