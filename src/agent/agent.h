// One agent: everything a conversation with the model needs, and the loop that runs it.
//
// An agent holds its model, its logger, its tools by name (in the order they were first
// registered), its conversation ("history") with the store that saves it under the working
// directory, the messages waiting for the next model turn, its event queue, and a token
// counter and a pruner with encodings of their own. It is created once (`new_`) and shared by
// reference; everything runs on the event loop's thread, and one run at a time. Its state is
// its own: other packages read only its working directory, its UUID source and its tools
// (tests and benchmarks reach the rest through agent/test_access.h).
//
// A run (`start`) sends the conversation and the waiting messages to the model, records the
// reply and saves the conversation file, runs the reply's tool calls one after another, feeds
// their results back, and repeats until a reply calls no tool. Tools never fail the run: an
// unknown tool, missing or unparsable arguments and a tool's own failure all become the tool
// message the model reads.
//
// A turn that fails (the model service after all its attempts, `EmptyChoices`, a count, a
// prune, a log record, the save, a cancellation) leaves no trace of itself: the conversation
// and its file stay as they were before it, and every message it took is put back at the
// front of `pending`, in its order and ahead of anything added meanwhile: later turns still
// carry the system prompt, answer every recorded tool call and send what the user wrote. The
// caller reports the error. A save that completed stands even when a cancellation arrives
// while it runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/event.h"
#include "agent/event_target.h"
#include "async/async.h"
#include "context/pruner.h"
#include "internal/conversation/conversation.h"
#include "internal/conversation/manager.h"
#include "internal/pino/logger.h"
#include "internal/rand/rand.h"
#include "internal/token/counter.h"
#include "internal/uuid/uuid.h"
#include "model/model.h"
#include "openai/chat.h"
#include "openai/completion.h"
#include "openai/message_param.h"
#include "openai/request.h"
#include "tool/agent_tool.h"
#include "tool/tool.h"

namespace tavik::agent {

// The text of a tool call without arguments.
inline constexpr std::string_view kNoArguments =
    "No arguments provided for tool call. To call a tool with empty arguments, supply an empty "
    "JSON object: {}";

struct AgentOptions {
  // The random generator; a new ChaCha8 one seeded from the system by default.
  std::optional<internal::rand::Rand> rand;
  // The source of UUIDs; by default the agent's generator itself, so both draw from one state.
  std::shared_ptr<internal::uuid::Source> uuid;
  // How the chat call retries and waits; tests shorten the pauses.
  openai::ChatOptions chat;
};

class Agent : public std::enable_shared_from_this<Agent> {
  struct Made {};

 public:
  // A new agent with no tools, nothing pending and an empty conversation with a fresh id.
  // Creates <cwd>/.vornagent/conversations when missing; writes no file and logs nothing.
  // Raises the error of the system's entropy, the file system, the UUID source or an encoder.
  static async::Async<std::shared_ptr<Agent>> new_(tavik::model::Model model,
                                                   internal::pino::Logger logger, std::string cwd,
                                                   AgentOptions options = {});

  // An agent for one run of the tool `tool_name` of this agent: this agent's model, working
  // directory and chat settings, its own random generator, and this agent's logger with the
  // field "tool" = {"name": tool_name, "id": a version-4 UUID drawn from this agent's source},
  // so that every record of the sub-agent says which tool run it belongs to. Raises what the
  // source and `new_` raise.
  async::Async<std::shared_ptr<Agent>> new_sub_agent(std::string_view tool_name) const;

  // Appends the message to `pending` and emits `MessageAdded`.
  async::Async<void> add_message(openai::ChatCompletionMessageParam message);
  // Files the tool under its declaration's name (a tool of that name is replaced in its place)
  // and emits `ToolAdded`.
  async::Async<void> add_agent_tool(tool::AgentTool tool);
  // Registers a text tool through its agent view.
  async::Async<void> add_tool(const tool::Tool<std::string>& tool);
  // Registers each tool in order.
  async::Async<void> add_tools(std::vector<tool::AgentTool> tools);

  // Queues the event, then logs its record at Info; raises only what the logger raises.
  async::Async<void> emit(Event event);

  // One run of the loop with the event dispatcher beside it; raises the first error of the
  // run (`Cancelled` when it is cancelled), and emits `PostConversation` only when it ends
  // well.
  async::Async<void> start();
  // One model turn; gives the reply. Raises as described above, after putting back what it
  // took.
  async::Async<openai::ChatCompletionMessage> call();
  // One tool call; gives the tool message that answers it. Raises only what logging raises,
  // and `Cancelled`.
  async::Async<openai::ChatCompletionMessageParam> execute_tool(
      openai::ChatCompletionMessageToolCall tool_call);

  // The registered tool of that name, or null.
  const tool::AgentTool* find_tool(std::string_view name) const;
  // The declarations sent with every turn, in registration order.
  std::vector<openai::ChatCompletionToolParam> declarations() const;

  // The working directory.
  const std::string& cwd() const { return cwd_; }
  // The source of UUIDs: the conversation's id came from it, and so do the ids of the work done
  // for this agent (its sub-agents, the todo store's tasks).
  const std::shared_ptr<internal::uuid::Source>& uuid() const { return uuid_; }
  // The registered tools, in registration order.
  const std::vector<tool::AgentTool>& tools() const { return tools_; }
  // Drops every tool, and with them whatever they hold (the sub-agent tools hold this agent).
  void drop_tools() { tools_.clear(); }

  Agent(Made, std::shared_ptr<internal::rand::Rand> rand,
        std::shared_ptr<internal::uuid::Source> uuid, std::string cwd, tavik::model::Model model,
        internal::pino::Logger logger, internal::conversation::Conversation conversation,
        internal::token::Counter counter, context::Pruner pruner,
        internal::conversation::Manager manager, openai::ChatOptions chat_options);

 private:
  friend struct TestAccess;

  // The loop of `start`, inside its task group.
  async::Async<void> run();
  // Puts the messages a failed turn took back at the front of `pending`.
  void give_back(std::vector<openai::ChatCompletionMessageParam> taken);

  std::shared_ptr<internal::rand::Rand> rand_;
  std::shared_ptr<internal::uuid::Source> uuid_;
  std::string cwd_;
  tavik::model::Model model_;
  internal::pino::Logger logger_;
  std::vector<tool::AgentTool> tools_;
  internal::conversation::Conversation conversation_;
  std::vector<openai::ChatCompletionMessageParam> pending_;
  EventTarget event_target_;
  internal::token::Counter counter_;
  context::Pruner pruner_;
  internal::conversation::Manager manager_;
  openai::ChatOptions chat_options_;
};

}  // namespace tavik::agent
