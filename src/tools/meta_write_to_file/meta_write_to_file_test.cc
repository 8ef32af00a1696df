/*
 * Drives the tool end to end through its agent form: arguments go in as JSON, and the tests
 * compare the text, the JSON and the files left on disk. The root agent talks to a fake model
 * service whose replies are scripted in advance, each tied to the number of tool messages the
 * sub-agent has sent back so far. Plain files and Tarrow sources are covered separately, then the
 * repair with its success, its failures and its time limit. Short tests at the end pin the
 * prompts, the schemas and the file-ending rule.
 */
#include "tools/meta_write_to_file/meta_write_to_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/test_support.h"
#include "core/json/parse.h"
#include "testing/file_size_limit/file_size_limit.h"
#include "testing/tool_call/tool_call.h"
#include "tools/meta_write_to_file/fixing.h"
#include "tools/test_sub_agents.h"

namespace tavik::tools::meta_write_to_file {
namespace {

using core::json::Json;
using tavik_testing::call_tool;
using tavik_testing::ToolOutcome;
namespace at = agent::test;

// Serves twice: as the condition that lets a scripted reply match the sub-agent's requests, and as
// the expected order in which its tools are added.
const std::vector<std::string> kSubAgentTools = {"submit_fixed_file", "attempt_completion"};

// The sub-agent's reply at the turn after `tool_messages` tool messages.
Json turn(int tool_messages, Json reply) {
  return at::when(std::move(reply),
                  Json{{"tools", kSubAgentTools}, {"tool_messages", tool_messages}});
}

// The arguments travel as a JSON string inside the call, hence the dump.
Json call(const std::string& id, const std::string& name, const Json& args) {
  return at::call_json(id, name, args.dump());
}

Json submit(const std::string& id, const std::string& content) {
  return call(id, "submit_fixed_file", Json{{"content", content}});
}

class MetaWriteTest : public test::SubAgentToolTest {
 protected:
  MetaWriteTest() : SubAgentToolTest("meta-write") {}

  // A root agent whose model is the fake service with these replies (none: no service).
  void start(std::vector<Json> replies = {}) { start_agent(std::move(replies), tree_.path()); }

  // Starts an agent without scripted replies unless the test has already started one. The tool is
  // built anew for each run, so the options can differ between runs.
  ToolOutcome run(const Json& args, Options options = {}) {
    if (!agent_) start();
    return call_tool(new_(agent_, options).to_agent_tool(), args);
  }

  // The messages of the service's request `n`.
  Json sent(std::size_t n) const { return fake_->requests().at(n)["json"]["messages"]; }
  // The text of the last message of request `n`, or of the one `back` places before it.
  std::string last_text(std::size_t n, std::size_t back = 0) const {
    // Counts from the end, so that a turn with two tool calls can be examined answer by answer: 0
    // is the last answer and 1 the one before it.
    const Json messages = sent(n);
    return text_of(messages[messages.size() - 1 - back]);
  }
  // A message's content is either a plain string or a list of parts, whose texts are joined.
  static std::string text_of(const Json& message) {
    const Json& content = message["content"];
    if (content.is_string()) return content;
    std::string out;
    for (const Json& part : content) out += part["text"].get<std::string>();
    return out;
  }
};

Json args(const std::string& path, const std::string& replace,
          std::optional<std::string> search = std::nullopt) {
  Json out = Json{{"path", path}, {"replace", replace}, {"description", "a change"}};
  // An absent search leaves the key out, while an empty one is sent as "", so both ways of asking
  // for a whole-file write can be tested.
  if (search) out["search"] = *search;
  return out;
}

// The file name ends in ".md" although it contains ".trw", so these calls take the plain route:
// nothing is formatted or checked.
TEST_F(MetaWriteTest, PlainRoute) {
  struct Case {
    int line;
    std::string before;  // the file's bytes, or "-" for no file
    Json args;
    bool ok;
    std::string text;   // what the model reads; a failure's text is matched as a prefix
    std::string after;  // the file's bytes afterwards, or "-"
  };
  const std::string absolute = tree_.path("abs/notes.txt");
  // The cases cover a new file, an overwrite with an empty search, a search in a missing file, a
  // match despite differing blanks, a deletion through an empty replacement, a search that finds
  // nothing, and a file that is not UTF-8. The failing ones must leave the disk as it was.
  const Case cases[] = {
      {__LINE__, "-", args("docs/sub/README.trw.md", "# hi\n"), true,
       "File written successfully to docs/sub/README.trw.md\n", "# hi\n"},
      {__LINE__, "old", args("docs/sub/README.trw.md", "new", ""), true,
       "File written successfully to docs/sub/README.trw.md\n", "new"},
      {__LINE__, "-", args("docs/sub/README.trw.md", "x", "y"), false,
       "Error writing to file: OSError(\"@fs.open(): ", "-"},
      {__LINE__, "a\n  keep  \n\tthis\nz", args("docs/sub/README.trw.md", "NEW", "keep\nthis"),
       true, "Changes applied to docs/sub/README.trw.md\n", "a\nNEW\nz"},
      {__LINE__, "a\nb\nc", args("docs/sub/README.trw.md", "", "b\n"), true,
       "Changes applied to docs/sub/README.trw.md\n", "a\nc"},
      {__LINE__, "a\nb", args("docs/sub/README.trw.md", "x", "nowhere"), false,
       "Search content not found in file: nowhere", "a\nb"},
      {__LINE__, "\xff", args("docs/sub/README.trw.md", "x", "y"), false,
       "Error writing to file: tarrowlang/core/encoding/utf8.Malformed.Malformed", "\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Each case starts without the directory. Where no file is written beforehand, the tool must
    // create both levels itself.
    std::filesystem::remove_all(tree_.path("docs"));
    if (c.before != "-") tree_.write("docs/sub/README.trw.md", c.before);
    const ToolOutcome got = run(c.args);
    EXPECT_EQ(got.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(got.text, c.text);
      // The text ends in a line feed that `output` adds; the JSON message has none, so it is cut
      // off here. The expected object also shows that the plain route gives no diff and no note.
      EXPECT_EQ(got.json, Json({{"path", tree_.path("docs/sub/README.trw.md")},
                                {"message", c.text.substr(0, c.text.size() - 1)}})
                              .dump());
    } else {
      EXPECT_TRUE(got.text.starts_with(c.text)) << got.text;
    }
    const bool exists = std::filesystem::exists(tree_.path("docs/sub/README.trw.md"));
    // Maps a missing file to "-" so that it can be compared with the table like any content.
    EXPECT_EQ(exists ? tree_.read("docs/sub/README.trw.md") : "-", c.after);
  }

  // An absolute path is used as it stands, and the message and the JSON both name it.
  const ToolOutcome got = run(args(absolute, "text"));
  EXPECT_EQ(got.text, "File written successfully to " + absolute + "\n");
  EXPECT_EQ(core::json::parse(got.json)["path"], absolute);
  EXPECT_EQ(tree_.read("abs/notes.txt"), "text");

  // The working directory itself cannot be written as a file.
  const ToolOutcome empty = run(args("", "text"));
  EXPECT_FALSE(empty.ok);
  EXPECT_TRUE(empty.text.starts_with("Error writing to file: OSError(")) << empty.text;
}

TEST_F(MetaWriteTest, BadArguments) {
  struct Case {
    int line;
    std::string args;
    std::string error;
  };
  // The position precedes each message: empty for the root, "/replace" for a field. The fifth case
  // lacks `path` as well, yet the wrong type is reported first. The last one shows that a null
  // search is refused and not taken as absent.
  const Case cases[] = {
      {__LINE__, "[]", R"((, "Expected object to deserialize MetaWriteParams"))"},
      {__LINE__, R"({"path":"a","description":"d"})", R"((, "Missing field replace"))"},
      {__LINE__, R"({"description":"d","replace":""})", R"((, "Missing field path"))"},
      {__LINE__, R"({"path":"a","replace":""})", R"((, "Missing field description"))"},
      {__LINE__, R"({"replace":1})", R"((/replace, "String::from_json: expected string"))"},
      {__LINE__, R"({"path":"a","search":null,"replace":"","description":"d"})",
       R"((/search, "String::from_json: expected string"))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ToolOutcome got = run(core::json::parse(c.args));
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.text,
              "Error: Invalid arguments provided to meta_write_to_file tool: JsonDecodeError(" +
                  c.error + ")");
    // The JSON names the decoding error itself and not a general tool failure, because the error
    // value is passed along with the message.
    EXPECT_TRUE(got.json.starts_with(R"(["JsonDecodeError",)")) << got.json;
  }
}

TEST_F(MetaWriteTest, WritesKeepTheModeAndGoThroughLinks) {
  // One path for each route, since both must write through the link and keep the mode.
  for (const std::string path : {"plain.txt", "src/a.trw"}) {
    SCOPED_TRACE(path);
    const std::string target = tree_.write("real/" + path, "old\n");
    ::chmod(target.c_str(), 0600);
    tree_.symlink(target, path);
    // The text is already in formatted form, so both routes are expected to leave the same bytes.
    const ToolOutcome got = run(args(path, "fn x() {}\n"));
    EXPECT_TRUE(got.ok) << got.text;
    // Without this check, a write that replaced the link with a regular file could go unnoticed.
    EXPECT_TRUE(std::filesystem::is_symlink(tree_.path(path)));
    EXPECT_EQ(tree_.read("real/" + path), "fn x() {}\n");
    EXPECT_EQ(tree_.mode("real/" + path), 0600);
  }
}

TEST_F(MetaWriteTest, AWriteThatFailsMidwayLeavesTheOldFile) {
  for (const std::string path : {"plain.txt", "src/a.trw"}) {
    SCOPED_TRACE(path);
    const std::string old(100, 'o');
    const std::string file = tree_.write(path, old);
    ::chmod(file.c_str(), 0640);
    // Starts the agent before the size limit applies, so that the limited part holds just the call
    // itself.
    start();
    // The new text has 200000 bytes against a limit of 4096, so the write cannot complete. The
    // callback gives 0 when the tool failed with the expected system error and 1 otherwise.
    const int status = tavik_testing::run_with_file_size_limit(4096, [&]() {
      const ToolOutcome got = run(args(path, std::string(200000, 'x')));
      return !got.ok && got.text.find("File too large") != std::string::npos ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    // The old 100 bytes must survive whole, with neither a shortened nor a mixed file in their
    // place.
    EXPECT_EQ(tree_.read(path), old);
    EXPECT_EQ(tree_.mode(path), 0640);
  }
}

// Sources that parse at once, so no sub-agent is involved and no replies are scripted.
TEST_F(MetaWriteTest, TarrowWrittenDirectly) {
  struct Case {
    int line;
    std::string before;
    Json args;
    std::string text;
    std::string after;
  };
  const std::string diff_header = "\n**Changes made during formatting:**\n\n```diff\n";
  // In the third case the supplied three lines shrink to one, which the hunk header shows as "-1,3
  // +1". The fourth case changes the file but has no diff, because the edited text is already
  // formatted and the diff is taken against that text, not against the old file.
  const Case cases[] = {
      {__LINE__, "-", args("src/a.trw", "fn a() {}\n"),
       "File written and formatted successfully to src/a.trw\n", "fn a() {}\n"},
      {__LINE__, "-", args("src/a.trw", "fn a() {}\n", ""),
       "File written and formatted successfully to src/a.trw\n", "fn a() {}\n"},
      {__LINE__, "-", args("src/a.trw", "fn a() {}   \n\n\n"),
       "File written and formatted successfully to src/a.trw\n" + diff_header +
           "diff --git original modified\nindex 6a4aeea..ca05282 100644\n--- original\n+++ "
           "modified\n@@ -1,3 +1 @@\n-fn a() {}   \n-\n-\n+fn a() {}\n```\n",
       "fn a() {}\n"},
      {__LINE__, "fn a() {}\nfn b() {}\n", args("src/a.trw", "fn c() {}", "fn b() {}"),
       "Changes applied and formatted successfully to src/a.trw\n", "fn a() {}\nfn c() {}\n"},
      // The formatter fails: the text is checked and written as it came.
      {__LINE__, "-", args("src/a.trw", "fn a() {} // @format-error  "),
       "File written and formatted successfully to src/a.trw\n", "fn a() {} // @format-error  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::filesystem::remove_all(tree_.path("src"));
    if (c.before != "-") tree_.write("src/a.trw", c.before);
    const ToolOutcome got = run(c.args);
    EXPECT_TRUE(got.ok) << got.text;
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(tree_.read("src/a.trw"), c.after);
    // The message names the path as given, while the JSON holds the resolved one.
    EXPECT_EQ(core::json::parse(got.json)["path"], tree_.path("src/a.trw"));
  }
}

TEST_F(MetaWriteTest, TarrowSearchFailures) {
  ToolOutcome got = run(args("src/new.trw", "x", "y"));
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text,
            "File does not exist at path src/new.trw\n\nYou cannot perform a search-and-replace "
            "operation on a\nnon-existent file with a non-empty search string.");
  // Even the parent directory must not have been created by the refused call.
  EXPECT_FALSE(std::filesystem::exists(tree_.path("src")));

  tree_.write("src/a.trw", "fn a() {}");
  got = run(args("src/a.trw", "x", "fn b"));
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text,
            "Search content not found in file:\n\n**Search**:\n\n```\nfn b\n```\n\n**File "
            "Content**:\n\n```\nfn a() {}\n```");
  // This failure has a message but no error value, so the JSON carries the general name
  // "ToolFailure".
  EXPECT_EQ(got.json, Json::array({"ToolFailure", got.text}).dump());
  EXPECT_EQ(tree_.read("src/a.trw"), "fn a() {}");

  // The file is read for the search and cannot be decoded. That raises inside the route and so
  // gets the route's prefix.
  tree_.write("src/b.trw", "\xff");
  got = run(args("src/b.trw", "x", "fn b"));
  EXPECT_EQ(got.text,
            "Error in meta_write_to_file: tarrowlang/core/encoding/utf8.Malformed.Malformed");
}

// A compiler that crashes has not checked the text: the tool says so and writes nothing.
TEST_F(MetaWriteTest, ACrashedCompilerIsNoCleanCheck) {
  // The marker makes the compiler abort. Without diagnostics to show, the result could be mistaken
  // for a text that parses, so an error is expected instead.
  const ToolOutcome got = run(args("src/a.trw", "fn a() {}\n@crash\n"));
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text,
            "Error in meta_write_to_file: Failure(\"vornc failed with status 134:\\nvornc: "
            "internal error: assertion failed\\n\")");
  // Here an exception was raised, so the JSON carries its own name and message without the prefix.
  EXPECT_EQ(got.json, Json::array({"Failure",
                                   "vornc failed with status 134:\nvornc: internal error: "
                                   "assertion failed\n"})
                          .dump());
  EXPECT_FALSE(std::filesystem::exists(tree_.path("src/a.trw")));
}

// The sub-agent's errors text for a file whose second line holds the marker.
constexpr const char* kErrors =
    "error[3001]: a.trw:2:10-23: unexpected token\n"
    "   │ fn a() {}\n"
    " 2 │ fn b() { @syntax-error }\n"
    "   │          ^^^^^^^^^^^^^";

TEST_F(MetaWriteTest, RepairedByTheLaterPassingSubmission) {
  // The numbers count tool messages, not turns. The fourth reply makes two calls, which moves the
  // count from 3 to 5, and the fifth makes two more, up to 7. The last reply calls no tool and so
  // ends the run.
  start({
      turn(0, at::calls_reply({submit("s1", "fn first() {}\n")})),
      turn(1, at::calls_reply({submit("s2", "fn a() {}\nfn b() {}   ")})),
      turn(2, at::calls_reply({submit("s3", "fn a() { @syntax-error }")})),
      turn(3, at::calls_reply({call("r1", "read_file", Json{{"path", "src/a.trw"}}),
                               call("s4", "submit_fixed_file", Json::array())})),
      turn(5, at::calls_reply(
                  {call("c1", "attempt_completion", Json{{"result", "early"}}),
                   call("c2", "attempt_completion", Json{{"result", "Removed the marker."}})})),
      turn(7, at::text_reply("Done.")),
  });
  const std::string supplied = "fn a() {}\nfn b() { @syntax-error }\n";
  const ToolOutcome got =
      run(Json{{"path", "src/a.trw"}, {"replace", supplied}, {"description", "add b"}});
  ASSERT_TRUE(got.ok) << got.text;
  // The second submission wins: it replaced the first, and the third did not parse. Its trailing
  // blanks are gone and a line feed was added, which shows that the chosen text was formatted
  // before the write.
  EXPECT_EQ(tree_.read("src/a.trw"), "fn a() {}\nfn b() {}\n");
  const std::string note =
      "**\u26A0\uFE0F Syntax Error Learning Note:**\n\nThe sub-agent has automatically fixed "
      "syntax errors in this Tarrow file.\nPlease review the changes to understand what syntax "
      "issues were corrected.\nPay attention to these patterns to avoid similar syntax errors in "
      "future Tarrow code:\n\nOriginal syntax errors that were fixed:\n\n" +
      std::string(kErrors) + "\n\nSummary of fixes applied:\n\nRemoved the marker.";
  // The diff compares the text supplied by the caller with the final one; the submissions in
  // between leave no trace.
  const std::string diff =
      "diff --git original modified\nindex a2bb6cd..83021ca 100644\n--- original\n+++ "
      "modified\n@@ -1,2 +1,2 @@\n fn a() {}\n-fn b() { @syntax-error }\n+fn b() {}";
  EXPECT_EQ(got.text,
            "File written and formatted successfully to src/a.trw\n"
            "\n**Changes made during formatting/fixing:**\n\n```diff\n" +
                diff + "\n```\n\n" + note + "\n");
  // The summary in the note comes from the second completion call, which replaced "early".
  EXPECT_EQ(got.json, Json({{"path", tree_.path("src/a.trw")},
                            {"message", "File written and formatted successfully to src/a.trw"},
                            {"diff", diff},
                            {"learning_prompt", note}})
                          .dump());

  // What the sub-agent was told, and what its tools answered.
  ASSERT_EQ(fake_->requests().size(), 6u);
  const Json first = sent(0);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0]["role"], "system");
  EXPECT_EQ(text_of(first[0]), std::string(syntax_error_expert_prompt()));
  // The supplied text was already in formatted form, so the sub-agent sees it unchanged.
  EXPECT_EQ(text_of(first[1]), build_fixing_user_message("add b", supplied, kErrors));
  // Request `n` ends with the answers to the calls of the reply before it, so request 1 shows what
  // the first submission got.
  EXPECT_EQ(last_text(1), "File verification successful! The code compiles without syntax errors.");
  const std::string failed = last_text(3);
  // The marker starts at column 10 of the submitted line and is 13 characters long, which gives
  // 10-23. The line number is 1 because the error refers to the submission and not to the original
  // text.
  EXPECT_TRUE(
      failed.starts_with("File verification failed with syntax errors:\nerror[3001]: "
                         "a.trw:1:10-23: unexpected token\n"))
      << failed;
  // The fourth reply made two calls, so the answer to the first stands one place before the last.
  // The sub-agent has just its own two tools and cannot read files.
  EXPECT_EQ(last_text(4, 1), "Unknown tool: read_file");
  EXPECT_EQ(last_text(4),
            "Invalid arguments provided to submit_fixed_file: JsonDecodeError((, \"Expected "
            "object to deserialize InputSubmit\"))");
  EXPECT_EQ(last_text(5), "Syntax fixing completed successfully.");

  // Every record of the sub-agent names the tool run; a "ToolAdded" record's own "tool" (the
  // declaration) stands in its place.
  std::set<std::string> ids;
  std::size_t tagged = 0;
  for (const Json& r : *records_.all) {
    // Records without a tool tag are passed over, and so is "ToolAdded", whose `tool` holds a
    // declaration and has no run id.
    if (!r.contains("tool") || r["msg"] == "ToolAdded") continue;
    ++tagged;
    EXPECT_EQ(r["tool"]["name"], "meta_write_to_file");
    ids.insert(r["tool"]["id"].get<std::string>());
  }
  EXPECT_GT(tagged, 10u);
  // A set with one member means that all tagged records share the same run id.
  ASSERT_EQ(ids.size(), 1u);
  // The fixed 4 and the digit from 8 to b are the version and variant marks of a random UUID.
  EXPECT_TRUE(std::regex_match(*ids.begin(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                          "[0-9a-f]{12}")));
  std::vector<std::string> added;
  for (const Json& r : records_.named("ToolAdded")) added.push_back(r["tool"]["name"]);
  EXPECT_EQ(added, kSubAgentTools);
}

TEST_F(MetaWriteTest, NoPassingSubmissionIsNoSuccessStory) {
  start({turn(0, at::calls_reply({submit("s1", "still @syntax-error")})),
         turn(1, at::text_reply("I cannot fix it."))});
  // The trailing blanks give the formatter something to change, so a diff is present even though
  // the repair failed.
  const std::string supplied = "fn a() {}\nfn b() { @syntax-error }   ";
  const ToolOutcome got = run(args("src/a.trw", supplied, ""));
  ASSERT_TRUE(got.ok) << got.text;
  // The formatted text is written with its error still in it, and the rejected submission is not
  // used.
  EXPECT_EQ(tree_.read("src/a.trw"), "fn a() {}\nfn b() { @syntax-error }\n");
  const std::string message =
      "File written to src/a.trw, but syntax errors remain:\n\n" + std::string(kErrors);
  const Json json = core::json::parse(got.json);
  EXPECT_EQ(json["message"], message);
  // The note would claim a repair, so it must be missing. The heading checked below then speaks of
  // formatting alone.
  EXPECT_FALSE(json.contains("learning_prompt"));
  EXPECT_TRUE(json.contains("diff"));
  EXPECT_TRUE(got.text.starts_with(message + "\n\n**Changes made during formatting:**\n"))
      << got.text;
}

TEST_F(MetaWriteTest, ASubAgentThatNeverCallsAToolLeavesTheText) {
  start({turn(0, at::text_reply("Nothing to do."))});
  const ToolOutcome got = run(args("src/a.trw", "fn b() { @syntax-error }\n"));
  ASSERT_TRUE(got.ok) << got.text;
  EXPECT_EQ(tree_.read("src/a.trw"), "fn b() { @syntax-error }\n");
  EXPECT_TRUE(got.text.starts_with("File written to src/a.trw, but syntax errors remain:\n\n"));
  // The supplied text was already formatted and nothing was repaired, so both sides of the diff
  // are equal and it is left out.
  EXPECT_EQ(core::json::parse(got.json).contains("diff"), false);
}

TEST_F(MetaWriteTest, TimedOutNothingWritten) {
  // The reply never arrives, so the limit of 300 ms passed below ends the run.
  start({turn(0, Json{{"kind", "hang"}})});
  tree_.write("src/a.trw", "fn old() {}\n");
  const ToolOutcome got =
      run(args("src/a.trw", "fn a() {}\nfn b() { @syntax-error }\n"), {.fix_time_limit_ms = 300});
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text,
            "Failed to fix syntax errors in 5 minutes: TimeoutError\n\n" + std::string(kErrors));
  // An error without a message is written as a bare string and not as a list.
  EXPECT_EQ(got.json, R"("tarrowlang/async.TimeoutError.TimeoutError")");
  EXPECT_EQ(tree_.read("src/a.trw"), "fn old() {}\n");
}

TEST_F(MetaWriteTest, AFailedModelCallIsAFailedRepair) {
  // The condition names just the tools and no count of tool messages, so it fits the sub-agent's
  // requests whatever their turn.
  start({at::when(
      Json{{"kind", "json"}, {"status", 500}, {"body", Json{{"error", "down"}}}, {"repeat", 6}},
      Json{{"tools", kSubAgentTools}})});
  const ToolOutcome got = run(args("src/a.trw", "fn a() {}\nfn b() { @syntax-error }\n"));
  EXPECT_FALSE(got.ok);
  EXPECT_TRUE(
      got.text.starts_with("Failed to fix syntax errors in 5 minutes: HttpError(code=500, "))
      << got.text;
  // The syntax errors follow the cause, so the model can still correct the text itself.
  EXPECT_TRUE(got.text.ends_with("\n\n" + std::string(kErrors)));
  EXPECT_FALSE(std::filesystem::exists(tree_.path("src/a.trw")));
}

TEST(BuildFixingUserMessage, Exactly) {
  // One-letter arguments make it easy to see where each one lands between the fixed parts.
  const std::string m = build_fixing_user_message("D", "C", "E");
  EXPECT_TRUE(m.starts_with(
      "You are a Tarrow syntax fixing assistant. A file has been written but contains syntax "
      "errors that need to be fixed.\n\n\n**Task Description:**\n\nD\n\n**File "
      "Content:**\n\n```tarrow\nC\n```\n\n**Current Syntax Errors:**\n\nE\n\n**Your Task:**"));
  // The length pins the fixed tail without repeating it; a change of wording that alters the
  // length shows up here.
  EXPECT_EQ(m.substr(m.find("\n\n**Your Task:**")).size(), 785u);
  EXPECT_NE(m.find("complete fixed file content    \n4. Continue"), std::string::npos);
  EXPECT_TRUE(m.ends_with("- When syntax check passes, call `attempt_completion` immediately"));
}

// The system prompt to the letter, as kept beside this test (its last line feed is the file's).
TEST(SyntaxErrorExpertPrompt, Exactly) {
  EXPECT_EQ(std::string(syntax_error_expert_prompt()) + "\n",
            at::read_text(std::string(TAVIK_SOURCE_DIR) +
                          "/src/tools/meta_write_to_file/testdata/syntax_error_expert_prompt.txt"));
}

// Comparing the dumped text, not the parsed values, also fixes the order of the keys.
TEST(Schemas, KeyOrders) {
  EXPECT_EQ(submit_schema().dump(),
            R"({"type":"object","properties":{"content":{"type":"string",)"
            R"("description":"The complete fixed file content"}},"required":["content"]})");
  EXPECT_EQ(completion_schema().dump(),
            R"({"type":"object","properties":{"result":{"type":"string",)"
            R"("description":"Summary of the fixing result"}},"required":["result"]})");
}

// The ending must be the last four characters, dot included: "a.trwx" goes on after it, and "trw"
// has no dot.
TEST(IsTarrowFile, OnlyTrw) {
  EXPECT_TRUE(is_tarrow_file("a.trw"));
  EXPECT_TRUE(is_tarrow_file("/x/y.trw"));
  EXPECT_FALSE(is_tarrow_file("README.trw.md"));
  EXPECT_FALSE(is_tarrow_file("a.trwx"));
  EXPECT_FALSE(is_tarrow_file("trw"));
}

}  // namespace
}  // namespace tavik::tools::meta_write_to_file
