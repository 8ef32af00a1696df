// The eight tools on what real project trees hold besides plain files and directories: FIFOs
// where files are expected, and paths that a NUL character would cut short.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/test_support.h"
#include "core/json/json.h"
#include "testing/fifo/fifo.h"
#include "testing/temp_tree/temp_tree.h"
#include "testing/tool_call/tool_call.h"
#include "tools/tool_set.h"

namespace tavik::tools {
namespace {

using core::json::Json;
using tavik_testing::call_tool;
using tavik_testing::ToolOutcome;

// Builds the whole tool set over one temporary tree and lets a test call any tool by name with raw
// JSON arguments. The tests share no files, since each gets its own fixture object and so its own
// tree_.
class UnusualFiles : public ::testing::Test {
 protected:
  UnusualFiles() {
    const ToolSetObjects objects{
        job::Manager::new_(tree_.path()), file::manager(tree_.path()),
        todo::Todo::new_(std::make_shared<internal::uuid::RandSource>(internal::rand::chacha8()),
                         tree_.path()),
        tree_.path(),
        agent::test::make_agent(agent::test::model_at("http://127.0.0.1:9/v1"), records_.logger(),
                                tree_.path())};
    // The tools outlive `objects`, which ends with this constructor, so they must keep what they
    // need from it themselves. emplace keeps the first tool of a name, so two tools with one name
    // would leave the second untested.
    for (tool::AgentTool& built : build(objects)) tools_.emplace(built.desc().name, built);
  }
  ~UnusualFiles() override {
    // The sub-agent tools hold the agent, which holds nothing of theirs: dropping them is enough.
    tools_.clear();
  }

  // at() throws for a name that was not built, so a misspelt tool in a case table fails the test
  // instead of being skipped.
  ToolOutcome call(const std::string& tool, const std::string& args) {
    return call_tool(tools_.at(tool), std::string_view(args));
  }

  // Order matters: the constructor's body uses tree_ and records_ to build the tools, and members
  // are destroyed in reverse, so the tree is the last to go.
  tavik_testing::TempTree tree_{"unusual-files"};
  agent::test::Records records_;
  std::map<std::string, tool::AgentTool> tools_;
};

// A path is a C string to the system, so a NUL would make it name the file before it. Every
// path argument is refused with its name before any file is looked at.
TEST_F(UnusualFiles, APathArgumentHoldingANulIsRefusedByName) {
  tree_.write("f", "secret\n");
  tree_.write("d/x", "secret\n");
  tree_.mkdir("sub");
  struct Case {
    int line;
    std::string tool;
    std::string args;
    std::string argument;
  };
  const Case cases[] = {
      {__LINE__, "execute_command", R"({"command":"pwd","working_directory":"sub\u0000x"})",
       "working_directory"},
      {__LINE__, "list_files", R"({"path":"d\u0000x"})", "path"},
      {__LINE__, "read_file", R"({"path":"f\u0000.txt"})", "path"},
      {__LINE__, "search_files", R"({"path":"f\u0000x","regex":"secret","kind":"regex"})", "path"},
      {__LINE__, "search_files",
       R"({"path":"d\u0000x","regex":"secret","kind":"tarrow_definition"})", "path"},
      {__LINE__, "meta_write_to_file",
       R"({"path":"notes.txt\u0000.trw","replace":"x","description":"d"})", "path"},
      {__LINE__, "meta_write_to_file",
       R"({"path":"f\u0000.txt","search":"secret","replace":"x","description":"d"})", "path"},
      {__LINE__, "fix_tarrow_warnings", R"({"description":"d","project_path":"d\u0000x"})",
       "project_path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string text = "Error: '" + c.argument + "' must not contain a NUL character";
    const ToolOutcome got = call(c.tool, c.args);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.text, text);
    EXPECT_EQ(got.json, Json::array({"ToolFailure", text}).dump());
  }
  EXPECT_FALSE(std::filesystem::exists(tree_.path("notes.txt")));
  // The search and replace case would have turned "secret" into "x" here had its path been cut to
  // "f".
  EXPECT_EQ(tree_.read("f"), "secret\n");
}

// A FIFO where a file is expected is refused at once, wherever a tool meets it, and stays as it
// was; nothing waits for its other end.
TEST_F(UnusualFiles, AFifoIsRefusedWithoutWaiting) {
  // A regular file beside d/pipe shows that listing and searching a directory carry on past the
  // FIFO and still report the rest.
  tree_.write("d/x", "needle\n");
  const std::vector<std::string> fifo_names = {"pipe",
                                               "notes.txt",
                                               "a.trw",
                                               "d/pipe",
                                               ".vornagent/todos/current_session.json",
                                               "proj/vorn.mod.json"};
  std::vector<std::string> fifo_paths;
  for (const std::string& name : fifo_names) fifo_paths.push_back(tree_.path(name));
  // Held in a named object so that it lives past the checks at the end of the test. By default,
  // opening a FIFO for reading blocks until a writer opens it, which is the wait the tools must
  // avoid.
  const tavik_testing::Fifos fifos(fifo_paths);
  // Some messages repeat the path as it was given and others name it in full under the tree's
  // root; the expected texts below keep that difference.
  const std::string root = tree_.path() + "/";
  struct Case {
    int line;
    std::string tool;
    std::string args;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {__LINE__, "read_file", R"({"path":"pipe"})", false,
       "Error reading file: Not a regular file: pipe"},
      {__LINE__, "list_files", R"({"path":"d"})", true,
       "Directory: d\nTotal: 2 items (1 files, 0 directories)\n\n📄 x\n❓ pipe"},
      {__LINE__, "search_files",
       R"({"path":"d","regex":"needle","kind":"regex","respect_gitignore":false})", true,
       "Search completed. Found 1 matches.\n\nd/x:1\n1: needle\n2: \n"},
      {__LINE__, "search_files", R"({"path":"pipe","regex":"x","kind":"regex"})", false,
       "Error: Search path not found: pipe"},
      {__LINE__, "search_files", R"({"path":"pipe","regex":"x","kind":"tarrow_references"})", false,
       "Error: Directory not found: pipe"},
      {__LINE__, "todo_write", R"({"action":"create","content":"one"})", false,
       "Error loading existing todo list: Not a regular file: " + root +
           ".vornagent/todos/current_session.json"},
      {__LINE__, "todo_read", "{}", true,
       "=== Current Session Todo List ===\n\n\n📊 Summary: Total: 0"},
      {__LINE__, "meta_write_to_file", R"({"path":"notes.txt","replace":"x","description":"d"})",
       false, "Error writing to file: Not a regular file: " + root + "notes.txt"},
      {__LINE__, "meta_write_to_file",
       R"({"path":"notes.txt","search":"a","replace":"x","description":"d"})", false,
       "Error writing to file: Not a regular file: " + root + "notes.txt"},
      {__LINE__, "meta_write_to_file",
       R"({"path":"a.trw","replace":"fn a() {}\n","description":"d"})", false,
       "Error in meta_write_to_file: Not a regular file: " + root + "a.trw"},
      {__LINE__, "fix_tarrow_warnings", R"({"description":"d","project_path":"proj"})", false,
       "Failed to load module: Not a regular file: " + root + "proj/vorn.mod.json"},
      {__LINE__, "execute_command", R"({"command":"pwd","working_directory":"pipe"})", false,
       "Failed to execute command 'pwd': OSError(\"@process.run(): Not a directory\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ToolOutcome got = call(c.tool, c.args);
    EXPECT_EQ(got.ok, c.ok);
    EXPECT_EQ(got.text, c.text);
  }
  for (const std::string& path : fifo_paths) {
    SCOPED_TRACE(path);
    struct ::stat st {};
    // lstat looks at the entry without opening it, so the check itself cannot block. It must
    // succeed before st_mode means anything.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    // A tool that wrote a new file and renamed it over the FIFO would leave a regular file here.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
}

}  // namespace
}  // namespace tavik::tools
