/*
 * Checks agents built on a logger that keeps its records and a work directory, using TestAccess to
 * see pending messages, the conversation and the event queue. An emitted event has two outlets
 * that the tests tell apart: a log record written at once if the level allows it, and a queue
 * entry that stays until a dispatcher takes it. No test here starts an agent's run, so an agent's
 * queue count only grows. The last two tests drive an EventTarget directly, with listeners and a
 * dispatcher of their own.
 */
#include "agent/agent.h"

#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "agent/test_access.h"
#include "agent/test_support.h"
#include "async/aqueue/queue.h"
#include "async/os_error/os_error.h"
#include "async/task_group.h"
#include "async/try_await.h"

namespace tavik::agent {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Needed for its settings alone: without a run, no reply is ever asked of it.
const model::Model kModel = model_at("http://127.0.0.1:9/v1");

TEST(Agent, ANewAgentHasNothingYet) {
  WorkDir dir;
  Records records;
  const std::shared_ptr<Agent> agent = make_agent(kModel, records.logger(), dir.path());
  EXPECT_TRUE(agent->tools().empty());
  EXPECT_TRUE(TestAccess::pending(*agent).empty());
  EXPECT_EQ(TestAccess::conversation(*agent).name(), "history");
  EXPECT_TRUE(TestAccess::conversation(*agent).messages().empty());
  EXPECT_FALSE(TestAccess::conversation(*agent).description().has_value());
  // The form of a version 4 UUID: the third group starts with the version digit 4, and the fourth
  // with 8, 9, a or b, which hold the variant bits.
  EXPECT_TRUE(std::regex_match(
      TestAccess::conversation(*agent).id(),
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << TestAccess::conversation(*agent).id();
  EXPECT_EQ(agent->cwd(), dir.path());
  EXPECT_EQ(TestAccess::model(*agent), kModel);
  EXPECT_EQ(TestAccess::pruner(*agent).threshold(), kModel.safe_zone_tokens);
  // Creation prepares the store's directory but puts nothing in it; Agent::call saves the
  // conversation only once a reply has come.
  EXPECT_TRUE(fs::is_directory(dir.conversations()));
  EXPECT_TRUE(fs::is_empty(dir.conversations()));
  EXPECT_TRUE(records.all->empty());
  EXPECT_EQ(TestAccess::event_target(*agent).queued(), 0u);
}

TEST(Agent, TwoAgentsHaveTwoConversations) {
  WorkDir dir;
  Records records;
  const std::shared_ptr<Agent> a = make_agent(kModel, records.logger(), dir.path());
  const std::shared_ptr<Agent> b = make_agent(kModel, records.logger(), dir.path());
  EXPECT_NE(TestAccess::conversation(*a).id(), TestAccess::conversation(*b).id());
}

TEST(Agent, TheDefaultUuidSourceSharesTheGenerator) {
  WorkDir dir;
  Records records;
  const std::string seed(internal::rand::Rand::kSeedSize, '\x07');
  const std::shared_ptr<Agent> agent =
      make_agent(kModel, records.logger(), dir.path(), {.rand = internal::rand::Rand(seed)});
  // Same seed, same sequence: this generator predicts each number the agent draws. The braces
  // below evaluate left to right, so the first number becomes the high half and the second the low
  // half.
  internal::rand::Rand reference(seed);
  // The conversation's id took the first two numbers; the source and the generator go on from
  // one state, so no number comes twice.
  const internal::uuid::Uuid id{reference.uint64(), reference.uint64()};
  // The masks clear four bits in each half and set the version to 4 and the top digit of the low
  // half to 8. A generated id therefore has 8 there, though the pattern in the first test would
  // also accept 9, a or b.
  EXPECT_EQ(TestAccess::conversation(*agent).id(),
            internal::uuid::Uuid({(id.high & 0xffffffffffff0fffu) | 0x4000u,
                                  (id.low & 0x0fffffffffffffffu) | 0x8000000000000000u})
                .to_string());
  // Draws the third, fourth and fifth numbers, switching between the two handles. If the source
  // held a copy of the generator, the second line would get the third number again.
  EXPECT_EQ(agent->uuid()->uint64(), reference.uint64());
  EXPECT_EQ(TestAccess::rand(*agent)->uint64(), reference.uint64());
  EXPECT_EQ(agent->uuid()->uint64(), reference.uint64());
}

TEST(Agent, AGivenUuidSourceIsUsed) {
  class Zeros : public internal::uuid::Source {
   public:
    std::uint64_t uint64() override { return 0; }
  };
  WorkDir dir;
  Records records;
  const std::shared_ptr<Agent> agent =
      make_agent(kModel, records.logger(), dir.path(), {.uuid = std::make_shared<Zeros>()});
  // With every drawn bit zero, only the version digit 4 and the variant digit 8 remain.
  EXPECT_EQ(TestAccess::conversation(*agent).id(), "00000000-0000-4000-8000-000000000000");
}

TEST(Agent, ASubAgentCarriesItsToolRunInEveryRecord) {
  class Counting : public internal::uuid::Source {
   public:
    // Counts up from 1, so n is also how many numbers have been drawn so far.
    std::uint64_t uint64() override { return ++n; }
    std::uint64_t n = 0;
  };
  WorkDir dir;
  Records records;
  auto source = std::make_shared<Counting>();
  const std::shared_ptr<Agent> parent =
      make_agent(kModel, records.logger(), dir.path(), {.uuid = source});
  // Read after the parent exists, so that the numbers its creation took are not charged to the
  // sub-agent.
  const std::uint64_t drawn = source->n;
  std::shared_ptr<Agent> sub;
  in_loop([&]() -> async::Async<void> { sub = co_await parent->new_sub_agent("some_tool"); });
  // One UUID from the parent's source; the sub-agent's own ids come from a generator of its own.
  EXPECT_EQ(source->n, drawn + 2);
  EXPECT_EQ(TestAccess::model(*sub), TestAccess::model(*parent));
  EXPECT_EQ(sub->cwd(), parent->cwd());
  EXPECT_EQ(TestAccess::chat_options(*sub).retry.max_retry,
            TestAccess::chat_options(*parent).retry.max_retry);
  // Compares the handles, not their output: the sub-agent must not share the parent's generator
  // object.
  EXPECT_NE(TestAccess::rand(*sub), TestAccess::rand(*parent));
  EXPECT_NE(TestAccess::conversation(*sub).id(), TestAccess::conversation(*parent).id());
  EXPECT_TRUE(sub->tools().empty());
  add_message(sub, openai::user_message("hi"));
  // The message is the first record of all, so creating the parent and the sub-agent logged
  // nothing.
  ASSERT_EQ(records.all->size(), 1u);
  const Json record = records.all->front();
  EXPECT_EQ(record["tag"], "agent");
  // The tool run's id is made of the next two counts. These are small enough that the version and
  // variant bits are still zero, so setting them is enough and no mask is needed. With drawn at 2,
  // the halves are 0x4003 and 0x8000000000000004.
  const std::string id =
      internal::uuid::Uuid{(drawn + 1) | 0x4000u, (drawn + 2) | 0x8000000000000000u}.to_string();
  EXPECT_EQ(record["tool"].dump(), R"({"name":"some_tool","id":")" + id + R"("})");
  // The tool field belongs to the sub-agent's logger alone; the parent's fields stay as they were.
  EXPECT_EQ(TestAccess::logger(*parent).fields().dump(), R"({"tag":"agent"})");
}

TEST(Agent, CreationFailsWhereTheStoreCannotBe) {
  WorkDir dir;
  // A plain file takes the name the store needs for a directory. The temporary stream closes at
  // the end of the statement, so the file exists before the agent is created.
  std::ofstream(fs::path(dir.path()) / ".vornagent") << "a file";
  Records records;
  std::exception_ptr error;
  in_loop([&]() -> async::Async<void> {
    // Takes the failure as a value, so it can leave the loop and be rethrown below for the type
    // check.
    error = (co_await async::try_await(Agent::new_(kModel, records.logger(), dir.path()))).error();
  });
  EXPECT_THROW(std::rethrow_exception(error), async::OSError);
}

TEST(Agent, ToolsAreRegisteredInOrderAndReplacedInPlace) {
  WorkDir dir;
  Records records;
  const std::shared_ptr<Agent> agent = make_agent(kModel, records.logger(), dir.path());
  const tool::Tool<std::string> first =
      text_tool("b_tool", [](Json) { return tool::ToolResult<std::string>::ok("first"); });
  const tool::Tool<std::string> second =
      text_tool("b_tool", [](Json) { return tool::ToolResult<std::string>::ok("second"); });
  in_loop([&]() -> async::Async<void> {
    co_await agent->add_tools({echo_tool().to_agent_tool(), first.to_agent_tool(),
                               text_tool("a_tool", [](Json) {
                                 return tool::ToolResult<std::string>::ok("a");
                               }).to_agent_tool()});
    // Registers b_tool a second time, after a_tool, to show that a replacement keeps the old
    // position instead of moving to the end.
    co_await agent->add_tool(second);
  });
  ASSERT_EQ(agent->tools().size(), 3u);
  EXPECT_EQ(agent->tools()[0].desc().name, "echo");
  EXPECT_EQ(agent->tools()[1].declaration(), second.declaration());
  EXPECT_EQ(agent->tools()[2].desc().name, "a_tool");
  EXPECT_EQ(agent->find_tool("b_tool")->declaration(), second.declaration());
  EXPECT_EQ(agent->find_tool("missing"), nullptr);

  std::vector<std::string> names;
  for (const Json& r : records.named("ToolAdded")) names.push_back(r["tool"]["name"]);
  // A replacement is reported like a new tool, so three tools leave four records.
  EXPECT_EQ(names, (std::vector<std::string>{"echo", "b_tool", "a_tool", "b_tool"}));
  EXPECT_EQ(records.named("ToolAdded")[0].dump(),
            R"({"msg":"ToolAdded","tool":{"name":"echo","description":"The echo tool.",)"
            R"("schema":{"type":"object","properties":{},"required":[]}}})");

  // Agent::call sends this list with its request. The schema stands under "parameters" here, but
  // under "schema" in the log record.
  const std::vector<openai::ChatCompletionToolParam> decls = agent->declarations();
  ASSERT_EQ(decls.size(), 3u);
  EXPECT_EQ(decls[1].to_json().dump(),
            R"({"type":"function","function":{"name":"b_tool","description":"The b_tool tool.",)"
            R"("parameters":{"type":"object","properties":{},"required":[]}}})");
  // One event for each of the four registrations, the replacement included.
  EXPECT_EQ(TestAccess::event_target(*agent).queued(), 4u);
}

TEST(Agent, AddMessageAppendsAndLogs) {
  WorkDir dir;
  Records records;
  const std::shared_ptr<Agent> agent = make_agent(kModel, records.logger(), dir.path());
  add_message(agent, openai::system_message("Be brief."));
  add_message(agent, openai::user_message("hello"));
  // Added messages wait here, in order, until Agent::call takes them into a request; they join the
  // conversation only after a reply.
  EXPECT_EQ(TestAccess::pending(*agent),
            (std::vector<openai::ChatCompletionMessageParam>{openai::system_message("Be brief."),
                                                             openai::user_message("hello")}));
  ASSERT_EQ(records.all->size(), 2u);
  const Json& r = (*records.all)[1];
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  // Key order is part of the check: the event's own fields come after the logger's.
  EXPECT_EQ(keys, (std::vector<std::string>{"level", "pid", "msg", "hostname", "time", "tag",
                                            "message"}));
  EXPECT_EQ(r["level"], "Info");
  EXPECT_EQ(r["msg"], "MessageAdded");
  EXPECT_EQ(r["message"].dump(), R"({"role":"user","content":"hello"})");
}

TEST(Agent, AboveInfoEventsAreQueuedButNotLogged) {
  WorkDir dir;
  Records records;
  const std::shared_ptr<Agent> agent =
      make_agent(kModel, records.logger(pino::Level::Warn), dir.path());
  add_message(agent, openai::user_message("hello"));
  in_loop([&]() -> async::Async<void> { co_await agent->emit(TokenCounted{5}); });
  // Events are logged at Info, below this logger's Warn, so neither leaves a record. The queue and
  // the pending list do not depend on the level.
  EXPECT_TRUE(records.all->empty());
  EXPECT_EQ(TestAccess::event_target(*agent).queued(), 2u);
  EXPECT_EQ(TestAccess::pending(*agent).size(), 1u);
}

TEST(Agent, ContextPrunedWithEqualCountsIsQueuedWithoutARecord) {
  WorkDir dir;
  Records records;
  const std::shared_ptr<Agent> agent = make_agent(kModel, records.logger(), dir.path());
  in_loop([&]() -> async::Async<void> {
    co_await agent->emit(ContextPruned{10, 10});
    co_await agent->emit(ContextPruned{10, 4});
  });
  EXPECT_EQ(TestAccess::event_target(*agent).queued(), 2u);
  ASSERT_EQ(records.all->size(), 1u);
  // Index 0 is the second event, since equal counts gave no fields and so no record.
  EXPECT_EQ(records.fields()[0].dump(),
            R"({"msg":"ContextPruned","origin_token_count":10,"pruned_token_count":4})");
}

TEST(EventTarget, TheDispatcherHandsEventsToListenersInOrder) {
  EventTarget target;
  std::vector<std::string> seen;
  async::aqueue::Queue<int> done;
  for (const char* who : {"first", "second"}) {
    // The name is captured by value because the loop variable is gone by the time the listener
    // runs; seen and done outlive the dispatcher.
    target.listeners.push_back([&seen, &done, who](const Event& e) -> async::Async<void> {
      seen.push_back(std::string(who) + " " + std::string(event_name(e)));
      // Two listeners times three events make six calls, and the last one releases the waiting
      // test body.
      if (seen.size() == 6) done.put(1);
      co_return;
    });
  }
  // Emitted before any dispatcher exists, so these two must survive in the queue.
  target.emit(PreConversation{});
  target.emit(TokenCounted{3});
  EXPECT_EQ(target.queued(), 2u);
  in_loop([&]() -> async::Async<void> {
    co_await async::with_task_group<void>([&](async::TaskGroup<void>& g) -> async::Async<void> {
      // The dispatcher loops forever. With no_wait the group can end when its body returns,
      // instead of waiting for it.
      g.spawn_bg([&] { return target.start(); }, /*no_wait=*/true);
      target.emit(PostConversation{});
      // Without this wait the body would return, and the group end, before the listeners had seen
      // all the events.
      co_await done.get();
    });
  });
  EXPECT_EQ(target.queued(), 0u);
  // Both listeners finish with one event before the next is taken off the queue.
  EXPECT_EQ(seen, (std::vector<std::string>{"first PreConversation", "second PreConversation",
                                            "first TokenCounted", "second TokenCounted",
                                            "first PostConversation", "second PostConversation"}));
}

TEST(EventTarget, AFailingListenerEndsTheDispatcher) {
  EventTarget target;
  target.listeners.push_back([](const Event&) -> async::Async<void> {
    throw core::Failure("listener");
    // Never reached, but it makes the lambda a coroutine, so the error comes out where the
    // dispatcher awaits the listener.
    co_return;
  });
  target.emit(PreConversation{});
  // Awaited directly, with no group around it: the listener's error is what ends the otherwise
  // endless loop.
  EXPECT_THROW(in_loop([&]() -> async::Async<void> { co_await target.start(); }), core::Failure);
}

}  // namespace
}  // namespace tavik::agent
