// The agent's loop: runs, model turns and tool calls.
#include <iterator>
#include <utility>

#include "agent/agent.h"
#include "agent/empty_choices.h"
#include "async/protect_from_cancel.h"
#include "async/task_group.h"
#include "core/json/parse.h"
#include "internal/cache/cache.h"

namespace tavik::agent {

using openai::ChatCompletionMessage;
using openai::ChatCompletionMessageParam;

async::Async<void> Agent::start() {
  std::shared_ptr<Agent> self = shared_from_this();
  co_await async::with_task_group<void>(
      [self](async::TaskGroup<void>& group) -> async::Async<void> {
        group.spawn_bg([self]() { return self->event_target_.start(); }, /*no_wait=*/true);
        co_await self->run();
      });
}

async::Async<void> Agent::run() {
  co_await emit(PreConversation{});
  while (true) {
    const ChatCompletionMessage reply = co_await call();
    if (reply.tool_calls.empty()) break;
    for (const openai::ChatCompletionMessageToolCall& tool_call : reply.tool_calls) {
      ChatCompletionMessageParam message = co_await execute_tool(tool_call);
      pending_.push_back(message);
      co_await emit(MessageAdded{std::move(message)});
    }
  }
  co_await emit(PostConversation{});
}

async::Async<ChatCompletionMessage> Agent::call() {
  std::vector<openai::ChatCompletionToolParam> tool_params = declarations();
  std::vector<ChatCompletionMessageParam> taken = std::exchange(pending_, {});
  const internal::conversation::Conversation::Checkpoint before_turn = conversation_.checkpoint();
  bool saved = false;
  try {
    openai::ChatCompletionParam request = openai::chat_completion(
        model_.model_name, conversation_.to_param(), std::move(tool_params));
    request.messages.insert(request.messages.end(), taken.begin(), taken.end());

    const std::int64_t origin = co_await counter_.count_param(request);
    co_await emit(TokenCounted{origin});
    const std::int64_t pruned = co_await pruner_.prune_messages(request.messages, request.tools);
    // The pruner has just counted the request as it leaves it. Counting it again would give the
    // same number and make this counter forget the outputs that were cleared, which the next
    // turn's first count would then encode all over again.
    co_await counter_.report(pruned);
    co_await emit(ContextPruned{origin, pruned});
    // Cache markers are an extension that strict services refuse: only a model whose service
    // takes them gets them.
    if (model_.supports_anthropic_prompt_caching) {
      request.messages = internal::cache::cache_messages(std::move(request.messages));
    }

    openai::ChatCompletion response =
        co_await openai::chat(model_, std::move(request), logger_, chat_options_);
    if (response.choices.empty()) throw EmptyChoices();
    ChatCompletionMessage reply = std::move(response.choices.front().message);
    co_await emit(RequestCompleted{std::move(response.usage), reply});

    for (const ChatCompletionMessageParam& m : taken) conversation_.add_message(m);
    conversation_.add_message(reply.to_param());
    // Once the file holds the turn, the turn stands: a cancellation that arrives meanwhile is
    // raised only after the save has finished.
    co_await async::protect_from_cancel([this, &saved]() -> async::Async<void> {
      co_await manager_.save(conversation_);
      saved = true;
    });
    co_return reply;
  } catch (...) {
    if (!saved) {
      conversation_.restore(before_turn);
      give_back(std::move(taken));
    }
    throw;
  }
}

void Agent::give_back(std::vector<ChatCompletionMessageParam> taken) {
  pending_.insert(pending_.begin(), std::make_move_iterator(taken.begin()),
                  std::make_move_iterator(taken.end()));
}

async::Async<ChatCompletionMessageParam> Agent::execute_tool(
    openai::ChatCompletionMessageToolCall tool_call) {
  const tool::AgentTool* found = find_tool(tool_call.function.name);
  if (found == nullptr) {
    co_return openai::tool_message("Unknown tool: " + tool_call.function.name, tool_call.id);
  }
  // A handle of its own: the tool map may change while the tool runs.
  const tool::AgentTool tool = *found;
  co_await emit(PreToolCall{tool_call});

  const std::optional<std::string>& arguments = tool_call.function.arguments;
  if (!arguments || arguments->empty()) {
    co_return openai::tool_message(kNoArguments, tool_call.id);
  }
  core::json::Json args;
  std::optional<std::string> parse_error;
  try {
    args = core::json::parse(*arguments);
  } catch (const core::Error& e) {
    parse_error = e.to_string();
  }
  if (parse_error) {
    co_return openai::tool_message("Error parsing tool arguments: " + *parse_error, tool_call.id);
  }

  tool::AgentResult result = co_await tool.call(std::move(args));
  PostToolCall post{tool_call, core::json::Json(), ""};
  if (auto* ok = std::get_if<tool::AgentResult::Ok>(&result.value)) {
    post.outcome = std::move(ok->value.first);
    post.text = std::move(ok->value.second);
  } else {
    tool::AgentResult::Error& failure = std::get<tool::AgentResult::Error>(result.value);
    post.outcome = std::move(failure.error);
    post.text = std::move(failure.message);
  }
  std::string text = post.text;
  co_await emit(std::move(post));
  co_return openai::tool_message(text, std::move(tool_call.id));
}

}  // namespace tavik::agent
