/*
 * Builds agents, keeps their tools and waiting messages, and reports each change as an event.
 * `new_` ties together the random generator, UUID source, conversation, counter and pruner, and
 * `new_sub_agent` goes through it with a tagged logger. Adding a message or a tool changes the
 * agent's state first and then passes through `emit`, which queues the event before logging it.
 */
#include "agent/agent.h"

#include <utility>

namespace tavik::agent {

namespace pino = internal::pino;
namespace rand = internal::rand;
namespace uuid = internal::uuid;

namespace {

// The agent's own generator as a UUID source: one state for both, so a UUID drawn here is
// never drawn again through the generator.
class SharedRandSource : public uuid::Source {
 public:
  explicit SharedRandSource(std::shared_ptr<rand::Rand> rand) : rand_(std::move(rand)) {}
  std::uint64_t uint64() override { return rand_->uint64(); }

 private:
  // Shared ownership keeps the generator alive for whoever still holds this source.
  std::shared_ptr<rand::Rand> rand_;
};

}  // namespace

// `std::make_shared` needs a public constructor; the private type `Made` keeps outside code from
// naming the tag, so creation goes through `new_`.
Agent::Agent(Made, std::shared_ptr<rand::Rand> rand, std::shared_ptr<uuid::Source> uuid,
             std::string cwd, tavik::model::Model model, pino::Logger logger,
             internal::conversation::Conversation conversation, internal::token::Counter counter,
             context::Pruner pruner, internal::conversation::Manager manager,
             openai::ChatOptions chat_options)
    : rand_(std::move(rand)),
      uuid_(std::move(uuid)),
      cwd_(std::move(cwd)),
      model_(std::move(model)),
      logger_(std::move(logger)),
      conversation_(std::move(conversation)),
      counter_(std::move(counter)),
      pruner_(std::move(pruner)),
      manager_(std::move(manager)),
      chat_options_(chat_options) {}

async::Async<std::shared_ptr<Agent>> Agent::new_(tavik::model::Model model, pino::Logger logger,
                                                 std::string cwd, AgentOptions options) {
  auto generator =
      std::make_shared<rand::Rand>(options.rand ? std::move(*options.rand) : rand::chacha8());
  // The default source takes its share of `generator` here, before the pointer is moved into the
  // agent below.
  std::shared_ptr<uuid::Source> source =
      options.uuid ? std::move(options.uuid) : std::make_shared<SharedRandSource>(generator);
  internal::conversation::Manager manager =
      co_await internal::conversation::Manager::new_(source, nullptr, cwd);
  internal::conversation::Conversation conversation = manager.new_conversation("history");
  internal::token::Counter counter = internal::token::Counter::new_(logger);
  // The pruner counts each request right after the agent did; sharing the counter's memory
  // spares it encoding the whole conversation again on the first turn.
  context::Pruner pruner(model.safe_zone_tokens, logger, counter);
  // The moves come last because the manager, counter and pruner above still needed the source,
  // directory, logger and model.
  co_return std::make_shared<Agent>(Made{}, std::move(generator), std::move(source), std::move(cwd),
                                    std::move(model), std::move(logger), std::move(conversation),
                                    std::move(counter), std::move(pruner), std::move(manager),
                                    options.chat);
}

// Only the tag's id is drawn from this agent's source. `rand` and `uuid` stay unset in the
// options, so `new_` gives the sub-agent a fresh generator, and its later draws do not advance
// this agent's.
async::Async<std::shared_ptr<Agent>> Agent::new_sub_agent(std::string_view tool_name) const {
  const uuid::Uuid id = uuid::generator(uuid_).v4();
  pino::Logger child = logger_.child(
      pino::Fields{{"tool", pino::Fields{{"name", tool_name}, {"id", id.to_string()}}}});
  AgentOptions options;
  options.chat = chat_options_;
  co_return co_await new_(model_, std::move(child), cwd_, std::move(options));
}

async::Async<void> Agent::add_message(openai::ChatCompletionMessageParam message) {
  // Copied here because the event takes the original. The message is already waiting when `emit`
  // suspends, and stays so if logging raises.
  pending_.push_back(message);
  co_await emit(MessageAdded{std::move(message)});
}

async::Async<void> Agent::add_agent_tool(tool::AgentTool tool) {
  // Fetched before `tool` is moved away, since the event needs it afterwards.
  std::shared_ptr<const tool::ToolDesc> declaration = tool.declaration();
  bool replaced = false;
  for (tool::AgentTool& registered : tools_) {
    if (registered.desc().name == declaration->name) {
      // Assigning in place keeps the order: registering b again among a, b, c still declares a, b,
      // c. Names therefore stay unique, and the first match is the only one.
      registered = std::move(tool);
      replaced = true;
      break;
    }
  }
  if (!replaced) tools_.push_back(std::move(tool));
  co_await emit(ToolAdded{std::move(declaration)});
}

async::Async<void> Agent::add_tool(const tool::Tool<std::string>& tool) {
  co_await add_agent_tool(tool.to_agent_tool());
}

// If logging raises for one tool, that tool and those before it stay registered, and the rest are
// not added.
async::Async<void> Agent::add_tools(std::vector<tool::AgentTool> list) {
  for (tool::AgentTool& tool : list) co_await add_agent_tool(std::move(tool));
}

async::Async<void> Agent::emit(Event event) {
  // Name and fields are read before the event is moved into the queue. Queuing comes ahead of
  // logging, so a log record that raises does not lose the event.
  const std::string_view name = event_name(event);
  std::optional<core::json::Json> fields;
  // Below Info nothing is written, so the record's fields are not worth building.
  if (pino::compare(pino::Level::Info, logger_.level()) >= 0) fields = event_fields(event);
  event_target_.emit(std::move(event));
  if (fields) co_await logger_.info(name, *fields);
}

// The pointer refers into `tools_`: adding a tool may reallocate the vector and `drop_tools`
// empties it, so it must not be kept across either.
const tool::AgentTool* Agent::find_tool(std::string_view name) const {
  for (const tool::AgentTool& tool : tools_) {
    if (tool.desc().name == name) return &tool;
  }
  return nullptr;
}

// Built from `tools_` on each call, so a tool added or replaced since the last call is included.
std::vector<openai::ChatCompletionToolParam> Agent::declarations() const {
  std::vector<openai::ChatCompletionToolParam> out;
  out.reserve(tools_.size());
  for (const tool::AgentTool& tool : tools_) {
    const tool::ToolDesc& d = tool.desc();
    out.push_back(openai::tool(d.name, d.description, d.parameters));
  }
  return out;
}

}  // namespace tavik::agent
