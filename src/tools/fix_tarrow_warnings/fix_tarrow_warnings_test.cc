/*
 * Runs the tool on a small project tree against a scripted model, then compares the answer, the
 * files left on disk and the requests the model received. A test writes ".trw" sources whose
 * `@warning` and `@error` marks draw diagnostics from the build check, scripts the sub-agents'
 * replies with `start`, and calls the tool through `run`. Replies are chosen by segment and turn
 * rather than by arrival, since repairs overlap in time. Scripts must be given before `run`, which
 * otherwise starts an agent with no replies. The closing tests look at the submission tool, the
 * system prompt and the declaration without a repair around them.
 */
#include "tools/fix_tarrow_warnings/fix_tarrow_warnings.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/test_support.h"
#include "core/json/parse.h"
#include "testing/runtime/loop_check.h"
#include "testing/tool_call/tool_call.h"
#include "tools/fix_tarrow_warnings/declaration.h"
#include "tools/test_sub_agents.h"

namespace tavik::tools::fix_tarrow_warnings {
namespace {

using core::json::Json;
using tavik_testing::call_tool;
using tavik_testing::ToolOutcome;
namespace at = agent::test;

// The reply of the sub-agent whose task names `segment`, at the turn after `tool_messages` tool
// messages.
Json turn(const std::string& segment, int tool_messages, Json reply) {
  // The count of tool messages tells one sub-agent's turns apart: it is 0 on the first request and
  // 1 once the first submission has been answered, while the segment's text stays in the
  // conversation throughout.
  return at::when(std::move(reply), Json{{"tools", Json::array({"submit_tarrow_segment"})},
                                         {"user_text", segment},
                                         {"tool_messages", tool_messages}});
}

Json submit(const std::string& text) {
  // A tool call carries its arguments as JSON text, so the object is dumped to a string, which
  // also escapes the line feeds in `text`.
  return at::calls_reply(
      {at::call_json("s", "submit_tarrow_segment", Json{{"segment", text}}.dump())});
}

// A repair that submits `fixed` (after `delay_ms`) and then ends.
std::vector<Json> repair(const std::string& segment, const std::string& fixed, int delay_ms = 0) {
  Json first = submit(fixed);
  // Only the submission is held back. That is enough to keep the repair's slot occupied, because
  // the closing turn cannot be asked for before the submission has been answered.
  if (delay_ms > 0) first["head_delay_ms"] = delay_ms;
  // The second reply calls no tool, which ends the sub-agent's run.
  return {turn(segment, 0, std::move(first)), turn(segment, 1, at::text_reply("Done."))};
}

// Fixture holding a module `m` with one package, `m/lib`. Each test adds its own sources before
// calling `run`, as the tool reads the project when it is called.
class FixWarningsTest : public test::SubAgentToolTest {
 protected:
  FixWarningsTest() : SubAgentToolTest("fix-warnings") {
    tree_.write("m/vorn.mod.json", R"({"name":"m"})");
    tree_.write("m/lib/vorn.pkg.json", "");
  }

  void start(std::vector<std::vector<Json>> repairs = {}, std::string cwd = "") {
    // The scripts are flattened into one list. Those of different segments cannot be confused,
    // because each reply from `turn` is tied to its segment's text.
    std::vector<Json> replies;
    for (auto& r : repairs) replies.insert(replies.end(), r.begin(), r.end());
    // Without a `cwd` the agent works in the tree's root, where the default project path "m" is
    // found.
    start_agent(std::move(replies), cwd.empty() ? tree_.path() : cwd);
  }

  ToolOutcome run(const std::string& project_path = "m", Options options = {}) {
    // Tests that expect no repair can skip `start`. An agent already started is kept, so several
    // runs in one test share it.
    if (!agent_) start();
    return call_tool(new_(agent_, options).to_agent_tool(),
                     Json{{"description", "remove the markers"}, {"project_path", project_path}});
  }

  // The segment each request's task names (by `names`), with its turn.
  std::vector<std::pair<std::string, int>> requests(const std::vector<std::string>& names) const {
    std::vector<std::pair<std::string, int>> out;
    for (const Json& r : fake_->requests()) {
      const Json& messages = r["json"]["messages"];
      std::string user;
      int tools = 0;
      for (const Json& m : messages) {
        // The content is searched in its dumped form, so `names` must hold nothing that JSON
        // escapes, such as a quote or a line feed.
        if (m["role"] == "user") user = m["content"].dump();
        // With one submission per turn this count is the turn's number, the same number that
        // `turn` matches on.
        if (m["role"] == "tool") ++tools;
      }
      // A request that names no known segment is kept as "?", so that it still shows in the size
      // and order of the result.
      std::string which = "?";
      for (const std::string& n : names) {
        if (user.find(n) != std::string::npos) which = n;
      }
      out.emplace_back(which, tools);
    }
    return out;
  }
};

TEST_F(FixWarningsTest, NothingToFix) {
  tree_.write("m/lib/a.trw", "///|\nfn a() {}");
  // This file has no "///|" line and still counts as processed, whereas the ".trw.md" file does
  // not: two files out of three.
  tree_.write("m/lib/b.trw", "fn b() {}");
  tree_.write("m/lib/README.trw.md", "# notes");
  const ToolOutcome got = run();
  EXPECT_TRUE(got.ok) << got.text;
  EXPECT_EQ(got.text, "Processed 2 files and updated 0 segments.");
  // The JSON form is the same sentence as a JSON string, hence the inner quotes.
  EXPECT_EQ(got.json, R"("Processed 2 files and updated 0 segments.")");
}

TEST_F(FixWarningsTest, ProjectPaths) {
  tree_.write("m/lib/a.trw", "fn a() {}");
  // The working directory is the project itself here, so that both the empty path and "." name it.
  start({}, tree_.path("m"));
  EXPECT_EQ(run("").text, "Processed 1 files and updated 0 segments.");
  EXPECT_EQ(run(".").text, "Processed 1 files and updated 0 segments.");
  EXPECT_EQ(run(tree_.path("m")).text, "Processed 1 files and updated 0 segments.");
  const ToolOutcome missing = run("nowhere");
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.text.starts_with("Failed to load module: OSError(\"@fs.realpath(): "))
      << missing.text;
  EXPECT_EQ(missing.json, R"("tarrowlang/async/os_error.OSError.OSError")");
}

TEST_F(FixWarningsTest, BadArguments) {
  // In order: not an object, both keys missing, each key missing in turn, a wrong type, and a
  // null. They all get the same message.
  for (const char* args :
       {"[]", "{}", R"({"description":"d"})", R"({"project_path":"m"})",
        R"({"description":1,"project_path":"m"})", R"({"description":"d","project_path":null})"}) {
    SCOPED_TRACE(args);
    start();
    const ToolOutcome got = call_tool(new_(agent_).to_agent_tool(), std::string_view(args));
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.text, "Missing 'description' or 'project_path' argument");
    EXPECT_EQ(got.json, R"(["ToolFailure","Missing 'description' or 'project_path' argument"])");
  }
}

TEST_F(FixWarningsTest, ACheckThatTakesTooLong) {
  const std::string text = "///|\nfn a() @warning";
  tree_.write("m/lib/a.trw", text);
  // One millisecond is too short for the check. The message below still says 4 minutes, since its
  // text follows the default of 240000 ms and not the limit passed in.
  const ToolOutcome got = run("m", {.check_time_limit_ms = 1});
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text, R"(Failed to check module: Failure("Timeout after 4 minutes"))");
  EXPECT_EQ(got.json, R"(["Failure","Timeout after 4 minutes"])");
  EXPECT_EQ(tree_.read("m/lib/a.trw"), text);
}

TEST_F(FixWarningsTest, OneSegmentWithWhatTheSubAgentIsTold) {
  // The path is kept because the expected diagnostic quotes it.
  const std::string path =
      tree_.write("m/lib/a.trw", "fn head() {}\n///|\nfn a() @warning\n///|\nfn b() {}");
  // Marked as well, so that a repair of ".trw.md" files would show up as an extra request or a
  // changed file.
  tree_.write("m/lib/README.trw.md", "///|\n@warning in the notes\n");
  start({repair("fn a()", "///|\nfn a() {}")});
  const ToolOutcome got = run();
  ASSERT_TRUE(got.ok) << got.text;
  EXPECT_EQ(got.text, "Processed 1 files and updated 1 segments.");
  EXPECT_EQ(tree_.read("m/lib/a.trw"), "fn head() {}\n///|\nfn a() {}\n///|\nfn b() {}");
  EXPECT_EQ(tree_.read("m/lib/README.trw.md"), "///|\n@warning in the notes\n");

  const std::vector<Json> sent = fake_->requests();
  // One request brings the submission and one the closing text; neither the two unmarked segments
  // nor the notes start a sub-agent.
  ASSERT_EQ(sent.size(), 2u);
  const Json& messages = sent[0]["json"]["messages"];
  EXPECT_EQ(messages[0]["content"], std::string(system_prompt()));
  EXPECT_EQ(messages[1]["content"],
            "Please fix the following Tarrow snippet with the following problem(s):\n\n"
            "**Problem Description:**\n\nremove the markers\n\n**Original Segment:**\n\n"
            "```tarrow\n///|\nfn a() @warning\n```\n**Errors:**\nwarning[1001]: " +
                path +
                ":3:8-16: unused value\n   │ ///|\n 3 │ fn a() @warning\n   │        ^^^^^^^^\n"
                "   │ ///|\nPlease provide a corrected version of this snippet addressing all "
                "concerns above.\nUse the <submit_tarrow_segment/> tool to submit and verify "
                "your solution.");
  EXPECT_EQ(sent[0]["json"]["tools"][0]["function"]["parameters"].dump(),
            R"({"properties":{"segment":{"description":"The fixed Tarrow code segment",)"
            R"("type":"string"}},"required":["segment"],"type":"object"})");
  // The second request ends with the tool's answer to the first submission.
  const Json& answered = sent[1]["json"]["messages"].back();
  EXPECT_EQ(answered["content"][0]["text"],
            "The submitted code segment has been verified to compile without errors.");

  std::set<std::string> ids;
  // Records that mention a tool, apart from the "ToolAdded" ones, must carry the outer tool's name
  // and one shared id, so that the sub-agent's work is logged under the call that started it.
  for (const Json& r : *records_.all) {
    if (!r.contains("tool") || r["msg"] == "ToolAdded") continue;
    EXPECT_EQ(r["tool"]["name"], "fix_tarrow_warnings");
    ids.insert(r["tool"]["id"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 1u);
}

TEST_F(FixWarningsTest, SixSegmentsFourAtATime) {
  // The two files hold seven segments, and `fn ok()` has no diagnostic, which leaves six repairs
  // for four slots. An error is repaired just as a warning is.
  tree_.write("m/lib/a.trw",
              "///|\nfn s1() @warning\n///|\nfn s2() @error\n///|\nfn s3() @warning\n///|\n"
              "fn s4() @warning");
  tree_.write("m/lib/b.trw", "///|\nfn s5() @warning\n///|\nfn ok() {}\n///|\nfn s6() @error");
  // The first repair is quick while the next three each hold a slot for at least 2500 ms, so the
  // fifth and sixth have to pass one after the other through the slot that the first gives up.
  start({repair("fn s1()", "///|\nfn s1() {}"), repair("fn s2()", "///|\nfn s2() {}", 2500),
         repair("fn s3()", "///|\nfn s3() {}", 2500), repair("fn s4()", "///|\nfn s4() {}", 2500),
         repair("fn s5()", "///|\nfn s5() {}"), repair("fn s6()", "///|\nfn s6() {}")});
  const ToolOutcome got = run();
  ASSERT_TRUE(got.ok) << got.text;
  EXPECT_EQ(got.text, "Processed 2 files and updated 6 segments.");
  EXPECT_EQ(tree_.read("m/lib/a.trw"),
            "///|\nfn s1() {}\n///|\nfn s2() {}\n///|\nfn s3() {}\n///|\nfn s4() {}");
  EXPECT_EQ(tree_.read("m/lib/b.trw"), "///|\nfn s5() {}\n///|\nfn ok() {}\n///|\nfn s6() {}");

  const std::vector<std::string> names = {"fn s1()", "fn s2()", "fn s3()",
                                          "fn s4()", "fn s5()", "fn s6()"};
  const auto order = requests(names);
  // Six repairs with two turns each.
  ASSERT_EQ(order.size(), 12u);
  std::map<std::pair<std::string, int>, std::size_t> index;
  // Maps segment and turn to the place in the order of arrival. Each pair occurs once, so no entry
  // overwrites another.
  for (std::size_t i = 0; i < order.size(); ++i) index[order[i]] = i;
  auto arrival = [&](const std::string& name, int turn) {
    // `at` throws for a turn that never arrived, where `operator[]` would quietly yield place 0.
    return index.at({name, turn});
  };
  // The first four start at once; the fifth only after the first has ended, and long before
  // the slow three have; the sixth after the fifth.
  for (const std::string n : {"fn s1()", "fn s2()", "fn s3()", "fn s4()"}) {
    EXPECT_LT(arrival(n, 0), 4u) << n;
  }
  EXPECT_GT(arrival("fn s5()", 0), arrival("fn s1()", 1));
  EXPECT_LT(arrival("fn s5()", 0), arrival("fn s2()", 1));
  EXPECT_GT(arrival("fn s6()", 0), arrival("fn s5()", 1));
}

TEST_F(FixWarningsTest, TwoSegmentsOfOneFileLandIntact) {
  tree_.write("m/lib/c.trw", "///|\nfn p() @warning\n///|\nfn q() @warning\n///|\nfn r() {}");
  // The first text adds a segment, the second does not begin one and joins the one before.
  start(
      {repair("fn p()", "///|\nfn p() {}\n///|\nfn p2() {}"), repair("fn q()", "fn q() {}", 200)});
  const ToolOutcome got = run();
  ASSERT_TRUE(got.ok) << got.text;
  // The count is of segments replaced, not of segments in the new text: the first submission
  // brings two but counts as one.
  EXPECT_EQ(got.text, "Processed 1 files and updated 2 segments.");
  // The first text grows its segment from two lines to four, yet the second still lands on the
  // lines `fn q()` had when the file was loaded, and `fn r()` is untouched.
  EXPECT_EQ(tree_.read("m/lib/c.trw"),
            "///|\nfn p() {}\n///|\nfn p2() {}\nfn q() {}\n///|\nfn r() {}");
}

TEST_F(FixWarningsTest, OnlyPassingSubmissionsCount) {
  tree_.write("m/lib/a.trw", "///|\nfn w() @warning\n///|\nfn n() @warning\n///|\nfn l() @error");
  start({
      // Still a warning: answered with the issues, as a success, and not taken.
      {turn("fn w()", 0, submit("///|\nfn w() @warning")),
       turn("fn w()", 1, at::text_reply("No."))},
      // Never submits.
      {turn("fn n()", 0, at::text_reply("I give up."))},
      // A passing text, then one that fails: the passing one stays accepted.
      {turn("fn l()", 0, submit("///|\nfn l() {}")),
       turn("fn l()", 1, submit("///|\nfn l() @error")),
       turn("fn l()", 2, at::text_reply("Done."))},
  });
  const ToolOutcome got = run();
  ASSERT_TRUE(got.ok) << got.text;
  EXPECT_EQ(got.text, "Processed 1 files and updated 1 segments.");
  EXPECT_EQ(tree_.read("m/lib/a.trw"),
            "///|\nfn w() @warning\n///|\nfn n() @warning\n///|\nfn l() {}");

  std::string issues;
  for (const Json& r : fake_->requests()) {
    // The last message of a request is the newest. On the first turn it is the user's task, so the
    // role check below passes over it.
    const Json& m = r["json"]["messages"].back();
    if (m["role"] == "tool" &&
        r["json"]["messages"][1]["content"].dump().find("fn w()") != std::string::npos) {
      // Message 1 is the task that names the segment, so this picks the answer given to the `fn
      // w()` sub-agent alone.
      issues = m["content"][0]["text"];
    }
  }
  EXPECT_TRUE(
      issues.starts_with("The submitted code segment has the following issues:\n\n"
                         "warning[1001]: "))
      << issues;
  EXPECT_NE(issues.find(":2:8-16: unused value\n   │ ///|\n 2 │ fn w() @warning\n"),
            std::string::npos)
      << issues;
  EXPECT_TRUE(
      issues.ends_with("\n\nPlease fix these issues and resubmit the corrected code segment."));
  // Each of the three submissions, the one with issues included, is answered as a success.
  const std::vector<Json> answered = records_.named("PostToolCall");
  // One submission for `fn w()`, none for `fn n()` and two for `fn l()`.
  EXPECT_EQ(answered.size(), 3u);
  for (const Json& r : answered) {
    EXPECT_TRUE(r.contains("result")) << r.dump();
  }
}

TEST_F(FixWarningsTest, ARepairOutOfTimeLeavesItsSegment) {
  tree_.write("m/lib/a.trw", "///|\nfn slow() @warning\n///|\nfn quick() @warning");
  // The reply never comes, so only the segment's own time limit can end this repair.
  start({{turn("fn slow()", 0, Json{{"kind", "hang"}})},
         repair("fn quick()", "///|\nfn quick() {}")});
  // Long enough for the quick repair on a loaded machine; the slow one never answers.
  const ToolOutcome got = run("m", {.segment_time_limit_ms = 6000});
  // A repair out of time does not fail the call. Its segment is just not counted, and the other
  // accepted text is still written to the same file.
  ASSERT_TRUE(got.ok) << got.text;
  EXPECT_EQ(got.text, "Processed 1 files and updated 1 segments.");
  EXPECT_EQ(tree_.read("m/lib/a.trw"), "///|\nfn slow() @warning\n///|\nfn quick() {}");
}

TEST_F(FixWarningsTest, AFailedPhase) {
  tree_.write("m/lib/a.trw", "///|\nfn first() @warning");
  tree_.write("m/lib/b.trw", "///|\nfn second() @warning\n///|\nfn third() @warning");
  Json down = Json{{"kind", "json"},
                   {"status", 500},
                   {"body", Json{{"error", "down"}}},
                   {"repeat", 6},
                   // Six slow failures: the first file's repair, which needs two model turns and
                   // two checks, has ended well before, even on a loaded machine.
                   {"head_delay_ms", 1000}};
  start({repair("fn first()", "///|\nfn first() {}"),
         {at::when(down, Json{{"user_text", "fn second()"}})},
         repair("fn third()", "///|\nfn third() {}")});
  const ToolOutcome got = run();
  EXPECT_FALSE(got.ok);
  EXPECT_TRUE(got.text.starts_with("Failed to process segments: HttpError(code=500, ")) << got.text;
  // The failure's JSON form is a pair of its kind and the very text the model is shown.
  EXPECT_EQ(got.json, Json::array({"ToolFailure", got.text}).dump());
  // The file whose repairs had all ended is written; the other stays as it was.
  EXPECT_EQ(tree_.read("m/lib/a.trw"), "///|\nfn first() {}");
  // Even an accepted text for `fn third()` could not show here, because a file is written only
  // once all its repairs have ended, and the one for `fn second()` failed.
  EXPECT_EQ(tree_.read("m/lib/b.trw"), "///|\nfn second() @warning\n///|\nfn third() @warning");
}

TEST_F(FixWarningsTest, ThePhaseOutOfTime) {
  tree_.write("m/lib/a.trw", "///|\nfn slow() @warning");
  start({{turn("fn slow()", 0, Json{{"kind", "hang"}})}});
  // The segment's own limit keeps its default of 480000 ms, so the phase's 300 ms run out first.
  // Unlike a single repair out of time, this fails the whole call.
  const ToolOutcome got = run("m", {.segments_time_limit_ms = 300});
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text, "Failed to process segments: TimeoutError");
  EXPECT_EQ(tree_.read("m/lib/a.trw"), "///|\nfn slow() @warning");
}

TEST_F(FixWarningsTest, TheSubmitToolsArguments) {
  const std::string path = tree_.write("m/lib/a.trw", "///|\nfn a() @warning");
  std::shared_ptr<internal::vorn::Module> module;
  // Loading is a coroutine, so it needs a loop to run in. The module is declared outside because
  // the segment and the submission tool use it afterwards.
  tavik_testing::run_loop([&]() -> async::Async<void> {
    module = co_await internal::vorn::Module::load(tree_.path("m"));
  });
  const internal::vorn::SegmentView segment = module->package("m/lib")->file(path)->segments()[0];
  auto cell = std::make_shared<std::optional<std::string>>();
  const tool::AgentTool submit_tool =
      submit_tarrow_segment_new(module, segment, cell).to_agent_tool();
  struct Case {
    // The line of the table entry, shown in the trace when a case fails.
    int line;
    std::string args;
    std::string text;
    std::string json;
  };
  // A missing key or a non-object is a plain tool failure, while a value of the wrong type keeps
  // the decoder's error with the path to the value.
  const Case cases[] = {
      {__LINE__, "[]", "Missing 'segment' argument",
       R"(["ToolFailure","Missing 'segment' argument"])"},
      {__LINE__, R"({"text":"x"})", "Missing 'segment' argument",
       R"(["ToolFailure","Missing 'segment' argument"])"},
      {__LINE__, R"({"segment":3})",
       R"(Invalid 'segment' argument: JsonDecodeError((/segment, "String::from_json: expected string")))",
       R"(["JsonDecodeError",["/segment","String::from_json: expected string"]])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ToolOutcome got = call_tool(submit_tool, std::string_view(c.args));
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.json, c.json);
  }
  // Refused arguments must leave the cell empty, or the segment would be replaced with something
  // that was never compiled.
  EXPECT_EQ(*cell, std::nullopt);
  // In the raw literal `\n` stays a JSON escape, which decoding turns into the line feed expected
  // in the cell.
  const ToolOutcome passed =
      call_tool(submit_tool, std::string_view(R"({"segment":"///|\nfn a() {}"})"));
  EXPECT_EQ(passed.text, "The submitted code segment has been verified to compile without errors.");
  EXPECT_EQ(*cell, "///|\nfn a() {}");
}

// The system prompt to the letter, as kept beside this test (its last line feed is the file's).
TEST(SystemPrompt, Exactly) {
  EXPECT_EQ(std::string(system_prompt()) + "\n",
            at::read_text(std::string(TAVIK_SOURCE_DIR) +
                          "/src/tools/fix_tarrow_warnings/testdata/system_prompt.txt"));
}

TEST(Declaration, KeyOrders) {
  EXPECT_EQ(declaration()->name, "fix_tarrow_warnings");
  // Comparing the dumped text pins the order of the keys, which comparing parsed objects might
  // not. "type" comes first here, unlike in the submission tool's schema, whose keys are in
  // alphabetical order.
  EXPECT_EQ(schema().dump(),
            R"({"type":"object","properties":{"description":{"description":"A description of )"
            R"(the changes to be made to fix the warnings/errors.","type":"string"},)"
            R"("project_path":{"description":"The path to the project directory containing the )"
            R"(vorn.mod.json file.","type":"string"}},"required":["description","project_path"]})");
}

}  // namespace
}  // namespace tavik::tools::fix_tarrow_warnings
