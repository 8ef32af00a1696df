/*
 * Drives a real agent through scripted conversations with a fake chat service and checks the
 * outcome from four sides: the requests the service received, the log records, the saved
 * conversation file and the agent's own state. A test sets up the service, builds the agent on it
 * in a temporary directory, adds tools and messages, then runs it; run() hands back the error, or
 * null when the run ended well. Each of these steps enters an event loop of its own, so what links
 * them is the agent object and its file. The order of replies in a script matters, because the
 * expected texts and the request indexes follow from it. Several tests fail a turn on purpose and
 * run the same agent again, to show that nothing was lost or recorded twice.
 */
#include "agent/agent.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/empty_choices.h"
#include "agent/test_access.h"
#include "agent/test_support.h"
#include "async/os_error/os_error.h"
#include "async/sleep.h"
#include "async/task_group.h"
#include "async/timeout_error.h"
#include "async/with_timeout.h"
#include "context/pruner.h"
#include "core/json/parse.h"
#include "openai/http_error.h"
#include "testing/fake_chat_service/fake_chat_service.h"

namespace tavik::agent {
namespace {

using namespace test;
using openai::ChatCompletionMessageParam;
using tavik_testing::FakeChatService;
namespace fs = std::filesystem;

const Json kUsage = Json{{"completion_tokens", 5}, {"prompt_tokens", 50}, {"total_tokens", 55}};

// The messages of the n-th request the service received.
Json sent_messages(const FakeChatService& fake, std::size_t n) {
  // The index starts at 0 and counts attempts, so retried requests take up places too. Past the
  // end the result is a JSON null, which makes a comparison fail instead of reading outside the
  // vector.
  const std::vector<Json> requests = fake.requests();
  if (n >= requests.size()) return nullptr;
  return requests[n]["json"]["messages"];
}

// Each message as its role (with its tool_call_id for a tool message), "*" when its last part
// carries a cache marker.
std::string shape(const Json& messages) {
  // For example, a marked system message followed by a plain user message and an answer to call_1
  // gives "system* user tool(call_1)".
  std::string out;
  for (const Json& m : messages) {
    if (!out.empty()) out += ' ';
    out += m["role"].get<std::string>();
    if (m.contains("tool_call_id")) out += "(" + m["tool_call_id"].get<std::string>() + ")";
    // An assistant message that only calls tools may have no content, and content may also be a
    // plain string. Both are ruled out, as is an empty array, before back() is used.
    const Json* content = m.contains("content") ? &m["content"] : nullptr;
    if (content && content->is_array() && !content->empty() &&
        content->back().contains("cache_control")) {
      out += '*';
    }
  }
  return out;
}

// The order of directory entries is unspecified. The callers expect exactly one name, so order
// does not matter to them, while any leftover file beside the conversation's makes the comparison
// fail.
std::vector<std::string> file_names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  return out;
}

// A model whose service takes cache markers, and a script for such a service.
model::Model marking(model::Model m) {
  m.supports_anthropic_prompt_caching = true;
  return m;
}

Json marking_script(std::vector<Json> replies) {
  // The flag stands beside "replies" at the top of the script, so it holds for the whole script
  // and not for a single reply.
  Json out = script(std::move(replies));
  out["takes_cache_markers"] = true;
  return out;
}

// Reads from disk at each call, so it shows what was last saved, which the tests compare with the
// conversation held in memory.
Json file_json(const std::shared_ptr<Agent>& agent) {
  return core::json::parse(
      read_text(TestAccess::manager(*agent).file_of(TestAccess::conversation(*agent).id())));
}

// Records the conversation file each time it is called.
tool::Tool<std::string> snapshot_tool(const std::shared_ptr<Agent>& agent,
                                      std::shared_ptr<std::vector<Json>> snapshots) {
  // The path is worked out once, here, so that the tool captures a string and not the agent. A
  // tool that held a shared pointer to the agent it is added to would form an ownership cycle.
  const std::string file =
      TestAccess::manager(*agent).file_of(TestAccess::conversation(*agent).id());
  return text_tool("snapshot", [file, snapshots](Json) {
    // The tool runs in the middle of a turn, so this catches the file as it stands between the
    // model's reply and the next request.
    snapshots->push_back(core::json::parse(read_text(file)));
    return tool::ToolResult<std::string>::ok("saved");
  });
}

void add_tools(const std::shared_ptr<Agent>& agent, std::vector<tool::AgentTool> tools) {
  // Capturing by reference is sound because in_loop comes back only when the coroutine has
  // finished, so `tools` outlives it.
  in_loop([&]() -> async::Async<void> { co_await agent->add_tools(std::move(tools)); });
}

template <class E>
void expect_error(const std::exception_ptr& error) {
  // Rethrowing a null pointer is undefined, so this check must come first. It leaves only this
  // helper, not the calling test. The check below also accepts types derived from E.
  ASSERT_TRUE(error) << "the run ended well";
  EXPECT_THROW(std::rethrow_exception(error), E);
}

TEST(Loop, AScriptedRunOfSeveralTurns) {
  WorkDir dir;
  Records records;
  // The first three replies serve the first run: a reply with tool calls leads to another turn,
  // and one with text alone ends the run. The fourth is left for the second run at the end of the
  // test.
  FakeChatService fake(marking_script({
      reply(completion(Json{{"content", nullptr},
                            {"tool_calls",
                             {call_json("call_1", "echo", R"({"text": "a"})"),
                              call_json("call_2", "snapshot", "{}")}}},
                       kUsage)),
      calls_reply({call_json("call_3", "snapshot", "{}")}, "checking"),
      text_reply("Done."),
      text_reply("Bye."),
  }));
  // Debug level keeps the record that shows the request body, which is compared further down. The
  // other tests stay at the default Info level.
  const auto agent = make_agent(marking(model_at(fake.base_url())),
                                records.logger(pino::Level::Debug), dir.path());
  auto snapshots = std::make_shared<std::vector<Json>>();
  add_tools(agent, {echo_tool().to_agent_tool(), snapshot_tool(agent, snapshots).to_agent_tool()});
  add_message(agent, openai::system_message("You are terse."));
  add_message(agent, openai::user_message("List files."));
  ASSERT_FALSE(run(agent));

  const std::vector<std::string> turn = {"TokenCounted",    "TokenCounted", "TokenCounted",
                                         "TokenCounted",    "RequestSent",  "ResponseReceived",
                                         "RequestCompleted"};
  // The three records of one call come before those of the next, so the calls of a reply run one
  // after another, in the order the model gave them.
  const std::vector<std::string> call = {"PreToolCall", "PostToolCall", "MessageAdded"};
  std::vector<std::string> want = {"ToolAdded", "ToolAdded", "MessageAdded", "MessageAdded",
                                   "PreConversation"};
  // The three turns have two, one and no tool calls. With the five opening records and the closing
  // one that makes 5 + 7 + 3 + 3 + 7 + 3 + 7 + 1 = 36 records.
  for (const auto* part : {&turn, &call, &call, &turn, &call, &turn}) {
    want.insert(want.end(), part->begin(), part->end());
  }
  want.push_back("PostConversation");
  EXPECT_EQ(records.msgs(), want);

  // Each turn: the counter's record, the event's, the pruner's, the count after pruning.
  const std::vector<Json> counted = records.named("TokenCounted");
  ASSERT_EQ(counted.size(), 12u);
  // Nothing is pruned here, so the four records of a turn are equal as a whole. Turn 1, for
  // instance, owns records 4 to 7, and 5, 6 and 7 must match 4.
  for (std::size_t t = 0; t < 3; ++t) {
    SCOPED_TRACE(t);
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(counted[4 * t + i], counted[4 * t]);
  }
  EXPECT_TRUE(records.named("ContextPruned").empty());

  const std::vector<Json> completed = records.named("RequestCompleted");
  // A usage is logged as an array of one element. The second reply carried none, and its record
  // reads as null.
  EXPECT_EQ(completed[0]["usage"], Json::array({kUsage}));
  EXPECT_EQ(completed[0]["message"]["tool_calls"][1]["id"], "call_2");
  EXPECT_EQ(completed[1]["usage"], nullptr);
  // Comparing dumps pins the order of the keys as well as the values. The record puts "content"
  // first, while the file entry checked below puts "role" first.
  EXPECT_EQ(completed[2]["message"].dump(),
            R"({"content":"Done.","role":"assistant","tool_calls":[]})");

  const std::vector<Json> pre = records.named("PreToolCall");
  // "tool_call" keeps the arguments as the very string the model sent, with its space after the
  // colon, while "args" holds the parsed value.
  EXPECT_EQ(pre[0].dump(),
            R"({"msg":"PreToolCall","tool_call":{"id":"call_1","function":{"name":"echo",)"
            R"("arguments":"{\"text\": \"a\"}"},"type":"function"},"name":"echo",)"
            R"("args":{"text":"a"}})");
  const std::vector<Json> post = records.named("PostToolCall");
  EXPECT_EQ(post[0]["result"], R"({"text":"a"})");
  EXPECT_EQ(post[0]["text"], R"({"text":"a"})");
  EXPECT_EQ(post[1]["result"], "saved");
  // Index 2 is the first tool answer, because the system and user messages added before the run
  // took 0 and 1. The assistant's replies bring no "MessageAdded" record.
  EXPECT_EQ(records.named("MessageAdded")[2]["message"].dump(),
            R"({"role":"tool","content":[{"type":"text","text":"{\"text\":\"a\"}"}],)"
            R"("tool_call_id":"call_1"})");

  // What the service received: the whole conversation each time, tools in order and unchanged,
  // markers (the model's service takes them) on the system message and the last two user or
  // tool messages.
  const std::vector<Json> requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["json"].dump(),
            R"({"model":"gpt-test","messages":[)"
            R"({"role":"system","content":[{"type":"text","text":"You are terse.",)"
            R"("cache_control":{"type":"ephemeral"}}]},)"
            R"({"role":"user","content":[{"type":"text","text":"List files.",)"
            R"("cache_control":{"type":"ephemeral"}}]}],)"
            R"("tools":[{"type":"function","function":{"name":"echo",)"
            R"("description":"The echo tool.","parameters":{"type":"object",)"
            R"("properties":{},"required":[]}}},)"
            R"({"type":"function","function":{"name":"snapshot",)"
            R"("description":"The snapshot tool.","parameters":{"type":"object",)"
            R"("properties":{},"required":[]}}}]})");
  // Both marked places now go to the tool answers, so the user message that was marked in the
  // first request loses its marker.
  EXPECT_EQ(shape(sent_messages(fake, 1)), "system* user assistant tool(call_1)* tool(call_2)*");
  EXPECT_EQ(sent_messages(fake, 1)[2].dump(),
            R"({"role":"assistant","tool_calls":[{"id":"call_1","function":{"name":"echo",)"
            R"("arguments":"{\"text\": \"a\"}"},"type":"function"},{"id":"call_2",)"
            R"("function":{"name":"snapshot","arguments":"{}"},"type":"function"}]})");
  // The assistant message in between is skipped when the last two are picked: call_3 and call_2
  // are marked, and call_1 no longer is.
  EXPECT_EQ(shape(sent_messages(fake, 2)),
            "system* user assistant tool(call_1) tool(call_2)* assistant tool(call_3)*");
  EXPECT_EQ(sent_messages(fake, 2)[5]["content"], "checking");
  // The body as the debug record shows it is the body as sent.
  const std::vector<Json> sent = records.named("RequestSent");
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(sent[i]["request"], requests[i]["json"]);
  }

  // The file after each turn, and at the end.
  ASSERT_EQ(snapshots->size(), 2u);
  // Eight messages in all: system, user, the reply with two calls, its two answers, the reply with
  // one call, its answer, and the final text.
  const Json final_file = file_json(agent);
  EXPECT_EQ(final_file, TestAccess::conversation(*agent).to_json());
  ASSERT_EQ(final_file["messages"].size(), 8u);
  for (std::size_t i = 0; i < 2; ++i) {
    const Json& snapshot = (*snapshots)[i];
    // The first snapshot is taken by call_2, when call_1 has already been answered, yet it holds
    // only system, user and assistant: answers wait as pending until the next turn is saved. The
    // second adds those two answers and the next reply, 3 + 3 = 6.
    const std::size_t n = i == 0 ? 3 : 6;
    SCOPED_TRACE(i);
    ASSERT_EQ(snapshot["messages"].size(), n);
    for (std::size_t m = 0; m < n; ++m) {
      // Entries already saved must stay the same in later saves, their timestamps included.
      EXPECT_EQ(snapshot["messages"][m], final_file["messages"][m]);
    }
    // The timestamp is stored as text, so "updated_at" is dumped to be compared with it. It
    // follows the last message saved, not the moment of the write.
    EXPECT_EQ(snapshot["updated_at"].dump(), snapshot["messages"][n - 1]["timestamp"]);
  }
  EXPECT_EQ(final_file["messages"][7]["message"].dump(),
            R"({"role":"assistant","tool_calls":[],"content":"Done."})");
  EXPECT_EQ(final_file["updated_at"].dump(), final_file["messages"][7]["timestamp"]);
  EXPECT_TRUE(TestAccess::pending(*agent).empty());

  // The next run sends the final answer without the empty "tool_calls" that services refuse.
  add_message(agent, openai::user_message("More."));
  ASSERT_FALSE(run(agent));
  const Json fourth = sent_messages(fake, 3);
  // Index 7 is the final answer of the first run, behind the seven messages that came before it.
  // Only the request drops the empty list; the file entry checked above has it.
  EXPECT_EQ(fourth[7].dump(), R"({"role":"assistant","content":"Done."})");
  EXPECT_EQ(shape(fourth),
            "system* user assistant tool(call_1) tool(call_2) assistant tool(call_3)* assistant "
            "user*");
  // Several saves in two runs leave a single file, named after the conversation's id, and no
  // temporary one beside it.
  EXPECT_EQ(file_names(dir.conversations()),
            std::vector<std::string>{TestAccess::conversation(*agent).id() + ".json"});
}

TEST(Loop, PruningClearsOldOutputsInTheRequestOnly) {
  WorkDir dir;
  Records records;
  FakeChatService fake(script({
      calls_reply({call_json("call_1", "big", "{}")}),
      text_reply("Done."),
      text_reply("Fine."),
  }));
  // The text repeats " x" 2000 times, which is meant to exceed the limit of 1000 tokens set below.
  // The check on the original count further down confirms that the request really was over it.
  std::string output;
  for (int i = 0; i < 2000; ++i) output += " x";
  const auto agent = make_agent(model_at(fake.base_url(), 1000), records.logger(), dir.path());
  add_tools(agent, {text_tool("big", [output](Json) {
                      return tool::ToolResult<std::string>::ok(output);
                    }).to_agent_tool()});
  add_message(agent, openai::system_message("You are terse."));
  add_message(agent, openai::user_message("Read it."));
  ASSERT_FALSE(run(agent));

  const Json second = sent_messages(fake, 1);
  EXPECT_EQ(shape(second), "system user assistant tool(call_1)");
  // Clearing swaps the text alone. The message keeps its place, its role and its "tool_call_id",
  // so the assistant's call still has an answer.
  EXPECT_EQ(second[3].dump(), R"({"role":"tool","content":[{"type":"text","text":")" +
                                  std::string(context::kClearedNotice) +
                                  R"("}],"tool_call_id":"call_1"})");
  // The conversation and its file keep the output whole.
  const Json file = file_json(agent);
  EXPECT_EQ(file["messages"][3]["message"]["content"][0]["text"], output);
  EXPECT_EQ(file, TestAccess::conversation(*agent).to_json());

  // The pruner's record names the cleared message; the agent's event gives both counts.
  const std::vector<Json> pruned = records.named("ContextPruned");
  // Two records tell of one pruning. Both carry the same counts, and only the first has the index,
  // 3, which is the tool message after system, user and assistant.
  ASSERT_EQ(pruned.size(), 2u);
  const Json& origin = pruned[0]["origin_token_count"];
  const Json& after = pruned[0]["pruned_token_count"];
  EXPECT_GT(origin.get<std::int64_t>(), 1000);
  EXPECT_LE(after.get<std::int64_t>(), 1000);
  EXPECT_EQ(pruned[0].dump(), R"({"msg":"ContextPruned","origin_token_count":)" + origin.dump() +
                                  R"(,"pruned_token_count":)" + after.dump() +
                                  R"(,"message_index":3})");
  EXPECT_EQ(pruned[1].dump(), R"({"msg":"ContextPruned","origin_token_count":)" + origin.dump() +
                                  R"(,"pruned_token_count":)" + after.dump() + "}");
  std::vector<Json> counts;
  for (const Json& r : records.named("TokenCounted")) counts.push_back(r["token_count"]);
  // Second turn: counter, event, the pruner's first count and its count after clearing, then
  // the count after pruning.
  ASSERT_EQ(counts.size(), 9u);
  // The first turn pruned nothing and left four counts, so the second starts at index 4. Its five
  // run from the full count, three times, to the reduced one, twice.
  EXPECT_EQ((std::vector<Json>(counts.begin() + 4, counts.end())),
            (std::vector<Json>{origin, origin, origin, after, after}));

  // The next turn prunes the same output again, and encodes only the two new messages, once:
  // the counters share what they remember, and still remember the whole output.
  // The pruner encoded none of what the agent's counter had just counted: only the notice.
  EXPECT_EQ(TestAccess::pruner(*agent).counter().encoded_texts(), 1u);
  // The totals so far are kept because encoded_texts() goes on counting across runs. The
  // differences below then belong to the next turn alone.
  const std::size_t encoded = TestAccess::counter(*agent).encoded_texts();
  const std::size_t encoded_by_pruner = TestAccess::pruner(*agent).counter().encoded_texts();
  add_message(agent, openai::user_message("Again."));
  ASSERT_FALSE(run(agent));
  EXPECT_EQ(shape(sent_messages(fake, 2)), "system user assistant tool(call_1) assistant user");
  EXPECT_EQ(sent_messages(fake, 2)[3]["content"][0]["text"], context::kClearedNotice);
  // The two texts are the assistant's "Done." and the user's "Again.". The pruner adds none, since
  // it has met the notice before.
  EXPECT_EQ(TestAccess::counter(*agent).encoded_texts() - encoded, 2u);
  EXPECT_EQ(TestAccess::pruner(*agent).counter().encoded_texts() - encoded_by_pruner, 0u);
}

// Cache markers are an extension that strict services refuse: only a model flagged for them
// gets them, and never on an empty text.
TEST(Loop, CacheMarkersOnlyForAModelFlaggedForThem) {
  // Both rounds run the same conversation. Model and service are flagged alike, so each model
  // meets the kind of service it is meant for.
  for (const bool flagged : {false, true}) {
    SCOPED_TRACE(flagged);
    WorkDir dir;
    Records records;
    std::vector<Json> replies = {calls_reply({call_json("call_1", "echo", "{}")}),
                                 text_reply("Done.")};
    FakeChatService fake(flagged ? marking_script(replies) : script(replies));
    model::Model m = model_at(fake.base_url());
    m.supports_anthropic_prompt_caching = flagged;
    const auto agent = make_agent(m, records.logger(), dir.path());
    add_tools(agent, {echo_tool().to_agent_tool()});
    add_message(agent, openai::system_message("You are terse."));
    add_message(agent, openai::user_message(""));
    ASSERT_FALSE(run(agent));

    EXPECT_EQ(fake.refusals(), std::vector<std::string>{});
    const Json second = sent_messages(fake, 1);
    // The empty user message is among the last two user or tool messages, but it stays unmarked
    // even in the flagged round.
    EXPECT_EQ(shape(second), flagged ? "system* user assistant tool(call_1)*"
                                     : "system user assistant tool(call_1)");
    EXPECT_EQ(second[1].dump(), R"({"role":"user","content":""})");
    for (const Json& request : fake.requests()) {
      // The search covers the raw body of both requests, so a marker would be found wherever it
      // stood, not only on the last part of a message as in shape().
      EXPECT_EQ(request["body"].get<std::string>().find("cache_control") != std::string::npos,
                flagged);
    }
  }
}

// A reply with neither text nor tool calls (a refusal, a filtered or cut-off answer) is sent
// back with an empty text, which strict services take; the file keeps it as it came.
TEST(Loop, AReplyWithoutContentIsSentBackAsAnEmptyText) {
  WorkDir dir;
  Records records;
  FakeChatService fake(script(
      {reply(completion(Json{{"content", nullptr}, {"refusal", "No."}})), text_reply("Hi.")}));
  const auto agent = make_agent(model_at(fake.base_url()), records.logger(), dir.path());
  add_message(agent, openai::user_message("First."));
  ASSERT_FALSE(run(agent));
  add_message(agent, openai::user_message("Second."));
  ASSERT_FALSE(run(agent));

  EXPECT_EQ(fake.refusals(), std::vector<std::string>{});
  const Json second = sent_messages(fake, 1);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[1].dump(), R"({"role":"assistant","content":""})");
  const Json file = file_json(agent);
  // The stored message has no "content" at all, so the empty text exists only in the request. The
  // words of the refusal appear in the log record below.
  EXPECT_EQ(file["messages"][1]["message"].dump(), R"({"role":"assistant","tool_calls":[]})");
  EXPECT_EQ(records.named("RequestCompleted")[0]["message"].dump(),
            R"({"refusal":"No.","role":"assistant","tool_calls":[]})");
}

TEST(Loop, ToolCallsOfEveryKind) {
  struct Case {
    // The source line of the case, put in the trace so that a failure in the shared loop points at
    // its row.
    int line;
    std::string id;
    std::string name;
    // None leaves the key out of the call, while an empty string sends it empty. Both give the
    // model the same text, but their "PreToolCall" records differ.
    std::optional<std::string> arguments;
    // The text of the tool message that the model gets in the next request.
    std::string text;
    // Whether a "PreToolCall" record is expected for the call.
    bool pre;
    // The "result" or "error" field of the "PostToolCall" record; none without one.
    std::optional<Json> post;
  };
  // The rows fall into three groups. An unknown tool gives neither record; arguments that are
  // missing or cannot be parsed give only "PreToolCall"; a tool that ran gives both, even when it
  // failed or threw. In "{bad" the brace is column 1, so the error names column 2.
  const Case cases[] = {
      {__LINE__, "call_u", "nope", "{}", "Unknown tool: nope", false, std::nullopt},
      {__LINE__, "call_e", "echo", "", std::string(kNoArguments), true, std::nullopt},
      {__LINE__, "call_n", "echo", std::nullopt, std::string(kNoArguments), true, std::nullopt},
      {__LINE__, "call_i", "echo", "{bad",
       "Error parsing tool arguments: Invalid character 'b' at line 1, column 2", true,
       std::nullopt},
      {__LINE__, "call_o", "echo", "{}", "{}", true, Json{{"result", "{}"}}},
      // The schema asks for an object; the tool still gets what the model sent.
      {__LINE__, "call_d", "echo", "[1, 2]", "[1,2]", true, Json{{"result", "[1,2]"}}},
      {__LINE__, "call_f", "fail", "{}", "it failed", true,
       Json{{"error", Json::array({"ToolFailure", "it failed"})}}},
      {__LINE__, "call_b", "boom", "{}", R"(Error: Failure("boom"))", true,
       Json{{"error", Json::array({"Failure", "boom"})}}},
  };
  std::vector<Json> calls;
  for (const Case& c : cases) calls.push_back(call_json(c.id, c.name, c.arguments));
  Json first = calls_reply(calls);
  // A second choice that differs is never looked at.
  first["body"]["choices"].push_back(Json{
      {"index", 1},
      {"finish_reason", "tool_calls"},
      {"message", {{"role", "assistant"}, {"tool_calls", {call_json("call_x", "echo", "{}")}}}}});

  WorkDir dir;
  Records records;
  FakeChatService fake(script({first, text_reply("ok")}));
  const auto agent = make_agent(model_at(fake.base_url()), records.logger(), dir.path());
  add_tools(
      agent,
      {echo_tool().to_agent_tool(),
       text_tool("fail", [](Json) { return tool::ToolResult<std::string>::error("it failed"); })
           .to_agent_tool(),
       text_tool("boom", [](Json) -> tool::ToolResult<std::string> {
         throw core::Failure("boom");
       }).to_agent_tool()});
  add_message(agent, openai::user_message("Go."));
  ASSERT_FALSE(run(agent));

  const Json second = sent_messages(fake, 1);
  // The user message and the assistant's reply come first, then one answer for each case in call
  // order, 2 + 8 = 10. A failing call neither stops the later ones nor goes unanswered, and call_x
  // from the second choice has no answer here.
  ASSERT_EQ(second.size(), 2 + std::size(cases));
  const std::vector<Json> pre = records.named("PreToolCall");
  const std::vector<Json> post = records.named("PostToolCall");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.line);
    const Json& message = second[2 + i];
    EXPECT_EQ(message["role"], "tool");
    EXPECT_EQ(message["tool_call_id"], c.id);
    EXPECT_EQ(message["content"][0]["text"], c.text);
    // Looks a record up by call id, because the cases without a record shift the positions. The
    // pointer leads into the vector passed in, which outlives its use.
    const auto with_id = [&](const std::vector<Json>& rs) -> const Json* {
      for (const Json& r : rs) {
        if (r["tool_call"]["id"] == c.id) return &r;
      }
      return nullptr;
    };
    EXPECT_EQ(with_id(pre) != nullptr, c.pre);
    const Json* p = with_id(post);
    ASSERT_EQ(p != nullptr, c.post.has_value());
    if (p) {
      // The expected object has exactly one key, "result" or "error". It selects the field to
      // compare, and the other one must be absent.
      const std::string key = c.post->begin().key();
      EXPECT_EQ((*p)[key], c.post->begin().value());
      EXPECT_EQ((*p)["text"], c.text);
      EXPECT_FALSE(p->contains(key == "result" ? "error" : "result"));
    }
  }
  // The records of calls that never ran the tool.
  EXPECT_EQ(pre[0]["args"], Json::array({""}));
  // The unknown tool has no record, so these indexes run one behind the cases: 0 is call_e, 1
  // call_n, 2 call_i and 3 call_o. Arguments that could not be parsed are logged as the raw string
  // inside an array.
  EXPECT_EQ(pre[0]["error"], "InvalidEof");
  EXPECT_FALSE(pre[1].contains("args"));
  EXPECT_EQ(pre[2]["error"], Json::parse(R"(["InvalidChar", {"line": 1, "column": 2}, "b"])"));
  EXPECT_EQ(pre[3]["args"], Json::object());
}

TEST(Loop, AModelThatKeepsFailingLeavesNoTurnBehind) {
  WorkDir dir;
  Records records;
  // The error is served six times because the retry policy of these agents allows one attempt and
  // five retries. That uses it up exactly and leaves "Back." for the second run.
  FakeChatService fake(script({
      calls_reply({call_json("call_1", "snapshot", "{}")}),
      Json{{"kind", "json"},
           {"status", 500},
           {"body", {{"error", {{"message", "busy"}}}}},
           {"repeat", 6}},
      text_reply("Back."),
  }));
  const auto agent = make_agent(model_at(fake.base_url()), records.logger(), dir.path());
  auto snapshots = std::make_shared<std::vector<Json>>();
  add_tools(agent, {snapshot_tool(agent, snapshots).to_agent_tool()});
  add_message(agent, openai::system_message("You are terse."));
  add_message(agent, openai::user_message("Look."));
  expect_error<openai::HttpError>(run(agent));

  // One attempt for the first turn and six for the failed one.
  EXPECT_EQ(fake.attempts(), 7);
  ASSERT_EQ(snapshots->size(), 1u);
  // The snapshot dates from the first turn's tool call, so equality means the failed turn wrote
  // nothing.
  EXPECT_EQ(file_json(agent), snapshots->front());
  EXPECT_EQ(TestAccess::conversation(*agent).messages().size(), 3u);
  // The tool's answer waits for the next turn, so the recorded call is answered.
  EXPECT_EQ(TestAccess::pending(*agent),
            (std::vector<ChatCompletionMessageParam>{openai::tool_message("saved", "call_1")}));
  // Only the first turn completed, and a run that ends in an error logs no "PostConversation".
  EXPECT_EQ(records.named("RequestCompleted").size(), 1u);
  EXPECT_TRUE(records.named("PostConversation").empty());

  add_message(agent, openai::user_message("Again."));
  ASSERT_FALSE(run(agent));
  // Index 7 is the eighth request, the first after the seven attempts above. The waiting tool
  // answer goes ahead of the new user message, directly behind the call it belongs to.
  EXPECT_EQ(shape(sent_messages(fake, 7)), "system user assistant tool(call_1) user");
  EXPECT_EQ(file_json(agent), TestAccess::conversation(*agent).to_json());
  // The three messages from before, plus the tool answer, the new user message and the reply.
  EXPECT_EQ(TestAccess::conversation(*agent).messages().size(), 6u);
  EXPECT_EQ(file_names(dir.conversations()),
            std::vector<std::string>{TestAccess::conversation(*agent).id() + ".json"});
}

TEST(Loop, EmptyChoicesIsNotRetriedAndGivesBackWhatTheTurnTook) {
  WorkDir dir;
  Records records;
  Json empty = text_reply("unused");
  // The body is otherwise an ordinary completion, so the empty list is all that sets it apart.
  empty["body"]["choices"] = Json::array();
  FakeChatService fake(script({empty, text_reply("Hi.")}));
  const auto agent = make_agent(model_at(fake.base_url()), records.logger(), dir.path());
  add_message(agent, openai::system_message("You are terse."));
  add_message(agent, openai::user_message("First."));
  // The error is kept because it is raised twice, once to check its type and once to read its
  // texts.
  const std::exception_ptr error = run(agent);
  expect_error<EmptyChoices>(error);
  try {
    std::rethrow_exception(error);
  } catch (const core::Error& e) {
    EXPECT_EQ(e.to_string(), "tarrowlang/tavik/agent.EmptyChoices.EmptyChoices");
    EXPECT_EQ(e.to_json(), "tarrowlang/tavik/agent.EmptyChoices.EmptyChoices");
  }
  // The policy would allow five more attempts, so a count of one shows that this error bypasses
  // the retries.
  EXPECT_EQ(fake.attempts(), 1);
  // Both messages are pending again in their original order, as if the turn had not begun.
  EXPECT_EQ(TestAccess::pending(*agent),
            (std::vector<ChatCompletionMessageParam>{openai::system_message("You are terse."),
                                                     openai::user_message("First.")}));
  EXPECT_TRUE(TestAccess::conversation(*agent).messages().empty());
  EXPECT_TRUE(fs::is_empty(dir.conversations()));

  // What the user wrote first is sent again, ahead of what came since.
  add_message(agent, openai::user_message("Second."));
  ASSERT_FALSE(run(agent));
  const Json second = sent_messages(fake, 1);
  EXPECT_EQ(shape(second), "system user user");
  EXPECT_EQ(second[1]["content"], "First.");
  EXPECT_EQ(second[2]["content"], "Second.");
}

TEST(Loop, AFailedSaveRollsTheTurnBack) {
  WorkDir dir;
  Records records;
  FakeChatService fake(script({
      text_reply("First."),
      calls_reply({call_json("call_1", "echo", "{}")}),
      text_reply("Third."),
  }));
  const auto agent = make_agent(model_at(fake.base_url()), records.logger(), dir.path());
  add_tools(agent, {echo_tool().to_agent_tool()});
  add_message(agent, openai::system_message("You are terse."));
  add_message(agent, openai::user_message("Hello."));
  ASSERT_FALSE(run(agent));
  // Taken after a good run, so the rollback is measured against a conversation that already has
  // messages and an update time.
  const Json before = TestAccess::conversation(*agent).to_json();

  // The store's directory becomes a regular file, so the next save cannot be written.
  fs::remove_all(dir.conversations());
  // The directory had to be removed first, since a file cannot be created under its name while it
  // exists. The temporary stream closes at the end of the statement, before the next run.
  std::ofstream(dir.conversations()) << "in the way";
  add_message(agent, openai::system_message("Reminder."));
  add_message(agent, openai::user_message("Call a tool."));
  const std::exception_ptr error = run(agent);
  ASSERT_TRUE(error);
  try {
    std::rethrow_exception(error);
  } catch (const async::OSError& e) {
    // A path that leads through a regular file fails with this code, which shows that the error
    // came from the save and not from the request.
    EXPECT_EQ(e.errnum(), ENOTDIR) << e.to_string();
  }
  EXPECT_EQ(TestAccess::conversation(*agent).to_json(), before);
  EXPECT_EQ(TestAccess::pending(*agent),
            (std::vector<ChatCompletionMessageParam>{openai::system_message("Reminder."),
                                                     openai::user_message("Call a tool.")}));
  // The reply's tool call was neither recorded nor run.
  EXPECT_TRUE(records.named("PreToolCall").empty());
  EXPECT_EQ(read_text(dir.conversations()), "in the way");

  // With the file gone the name is free again, and the next save creates the directory itself.
  fs::remove(dir.conversations());
  add_message(agent, openai::user_message("Once more."));
  ASSERT_FALSE(run(agent));
  // The failed turn had already used up the second reply, so this is the third request. It repeats
  // the two messages given back and adds the new one, with no trace of the lost reply.
  EXPECT_EQ(shape(sent_messages(fake, 2)), "system user assistant system user user");
  const Json file = file_json(agent);
  EXPECT_EQ(file, TestAccess::conversation(*agent).to_json());
  // Three messages from the first run, the two given back, the new one and its reply.
  ASSERT_EQ(file["messages"].size(), 7u);
  EXPECT_EQ(file["messages"][4]["message"]["content"], "Call a tool.");
  EXPECT_EQ(file["messages"][5]["message"]["content"], "Once more.");
  for (const Json& m : file["messages"]) {
    // The call from the lost reply must not be in the file, where it would stand without an
    // answer.
    if (m["message"]["role"] == "assistant") EXPECT_TRUE(m["message"]["tool_calls"].empty());
  }
  EXPECT_EQ(file_names(dir.conversations()),
            std::vector<std::string>{TestAccess::conversation(*agent).id() + ".json"});
}

TEST(Loop, ACancelledTurnGivesBackWhatItTook) {
  WorkDir dir;
  Records records;
  // The service never answers, so the turn can end only through the time limit.
  FakeChatService fake(script({Json{{"kind", "hang"}}}));
  const auto agent = make_agent(model_at(fake.base_url()), records.logger(), dir.path());
  add_message(agent, openai::system_message("You are terse."));
  add_message(agent, openai::user_message("Wait."));
  bool timed_out = false;
  in_loop([&]() -> async::Async<void> {
    co_await async::with_task_group<void>([&](async::TaskGroup<void>& g) -> async::Async<void> {
      g.spawn_bg([&]() -> async::Async<void> {
        // The timeout is caught inside the task, so it does not reach the task group and the
        // message below can still be added.
        try {
          co_await async::with_timeout(300, [&] { return agent->start(); });
        } catch (const async::TimeoutError&) {
          timed_out = true;
        }
      });
      // A message that arrives while the model is awaited comes after the ones given back.
      co_await async::sleep(50);
      // The pause of 50 is well below the limit of 300, so this arrives while the turn still holds
      // the first two messages. Giving those back must therefore put them in front of what is
      // pending, not behind it.
      co_await agent->add_message(openai::user_message("Meanwhile."));
    });
  });
  EXPECT_TRUE(timed_out);
  EXPECT_EQ(TestAccess::pending(*agent),
            (std::vector<ChatCompletionMessageParam>{openai::system_message("You are terse."),
                                                     openai::user_message("Wait."),
                                                     openai::user_message("Meanwhile.")}));
  EXPECT_TRUE(TestAccess::conversation(*agent).messages().empty());
  // No reply came, so the conversation stayed empty and no file was written.
  EXPECT_TRUE(fs::is_empty(dir.conversations()));
  EXPECT_TRUE(records.named("PostConversation").empty());
}

}  // namespace
}  // namespace tavik::agent
