/*
 * Runs the directory-listing tool against a temporary tree and compares the whole text the model
 * reads, and often the JSON as well. The fixture builds the tree, then a file record rooted in it,
 * then the tool around that record, so relative paths in a call resolve inside the tree. Each test
 * fills the tree first and calls the tool afterwards. The last test changes the shared record
 * between calls to show that the tools read it when they are called.
 */
#include "tools/list_files/list_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/json/write.h"
#include "testing/temp_tree/temp_tree.h"
#include "testing/tool_call/tool_call.h"
#include "tools/read_file/read_file.h"

namespace tavik::tools::list_files {
namespace {

using tavik_testing::call_tool;
using tavik_testing::TempTree;
using tavik_testing::ToolOutcome;

class ListFilesTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so `tree_`, `record_` and `tool_` must
  // stay in that order: the record needs the tree's path and the tool needs the record.
  ListFilesTest() : record_(file::manager(tree_.path())), tool_(new_(record_)) {}

  ToolOutcome call(const std::string& args) { return call_tool(tool_, args); }

  TempTree tree_{"list-files"};
  std::shared_ptr<file::Manager> record_;
  tool::Tool<ListFilesResult> tool_;
};

// The entries are created out of order on purpose. The expected list puts shorter names first and
// sorts equal lengths by byte, so "Z" comes before "b", both before "aa", and "README.md" with its
// nine characters comes last.
TEST_F(ListFilesTest, OrderKindsAndCounts) {
  tree_.write("dir/b", "");
  tree_.write("dir/aa", "");
  tree_.write("dir/README.md", "");
  tree_.write("dir/.env", "");
  tree_.write("dir/Z", "");
  tree_.mkdir("dir/sub");
  // The link sits in `dir`, so its relative target "sub" names `dir/sub`. It must still be listed
  // as a link and not be counted as a directory.
  tree_.symlink("sub", "dir/to-sub");
  tree_.symlink("missing", "dir/dangling");
  // Stops the test here if the pipe cannot be made, since the counts below include it.
  ASSERT_EQ(::mkfifo(tree_.path("dir/fifo").c_str(), 0644), 0);

  const ToolOutcome got = call(R"({"path":"dir"})");
  EXPECT_TRUE(got.ok);
  // Nine entries are five files, one directory, two links and one pipe; the last three add to the
  // total but to neither of the other counts.
  EXPECT_EQ(got.text,
            "Directory: dir\n"
            "Total: 9 items (5 files, 1 directories)\n"
            "\n"
            "📄 Z\n"
            "📄 b\n"
            "📄 aa\n"
            "📁 sub\n"
            "📄 .env [hidden]\n"
            "❓ fifo\n"
            "🔗 to-sub\n"
            "🔗 dangling\n"
            "📄 README.md");
  EXPECT_EQ(got.json, R"({"path":"dir","entries":[)"
                      R"({"name":"Z","kind":"file","is_hidden":false},)"
                      R"({"name":"b","kind":"file","is_hidden":false},)"
                      R"({"name":"aa","kind":"file","is_hidden":false},)"
                      R"({"name":"sub","kind":"directory","is_hidden":false},)"
                      R"({"name":".env","kind":"file","is_hidden":true},)"
                      R"({"name":"fifo","kind":"other","is_hidden":false},)"
                      R"({"name":"to-sub","kind":"symlink","is_hidden":false},)"
                      R"({"name":"dangling","kind":"symlink","is_hidden":false},)"
                      R"({"name":"README.md","kind":"file","is_hidden":false}],)"
                      R"("total_count":9,"file_count":5,"directory_count":1})");
}

TEST_F(ListFilesTest, EmptyDirectory) {
  tree_.mkdir("empty");
  const ToolOutcome got = call(R"({"path":"empty"})");
  EXPECT_TRUE(got.ok);
  // The text drops the heading and the counts, while the JSON keeps its full shape with zeros.
  EXPECT_EQ(got.text, "No files found.");
  EXPECT_EQ(got.json,
            R"({"path":"empty","entries":[],"total_count":0,"file_count":0,"directory_count":0})");
}

// A name that is not UTF-8 cannot be shown: the entry is left out and counted, the others are
// listed.
TEST_F(ListFilesTest, NamesThatAreNotUtf8AreLeftOut) {
  tree_.write("odd/a.txt", "");
  // E9 opens a three-byte sequence but a dot follows it, FF never occurs in UTF-8, and C3 in the
  // next directory lacks its second byte.
  tree_.write("odd/caf\xE9.txt", "");
  tree_.write("odd/\xFF", "");
  tree_.write("one/\xC3", "");
  const ToolOutcome got = call(R"({"path":"odd"})");
  EXPECT_TRUE(got.ok);
  // The counts cover what is listed, so the total is 1 and not 3.
  EXPECT_EQ(got.text,
            "Directory: odd\nTotal: 1 items (1 files, 0 directories)\n\n\xF0\x9F\x93\x84 a.txt\n\n"
            "Left out: 2 entries whose names are not valid UTF-8.");
  EXPECT_EQ(got.json,
            R"({"path":"odd","entries":[{"name":"a.txt","kind":"file","is_hidden":false}],)"
            R"("total_count":1,"file_count":1,"directory_count":0})");
  // With nothing left to list, the empty-directory text appears together with the note, here in
  // its singular form.
  EXPECT_EQ(call(R"({"path":"one"})").text,
            "No files found.\n\nLeft out: 1 entry whose name is not valid UTF-8.");
}

TEST_F(ListFilesTest, EmptyPathListsTheWorkingDirectory) {
  tree_.write("only", "");
  EXPECT_EQ(call(R"({"path":""})").text,
            "Directory: \nTotal: 1 items (1 files, 0 directories)\n\n📄 only");
  // What the root holds differs between machines, so just the first 12 characters are compared:
  // the 11 of "Directory: " and the slash.
  EXPECT_EQ(call(R"({"path":"/"})").text.substr(0, 12), "Directory: /");
}

TEST_F(ListFilesTest, Failures) {
  tree_.write("file", "");
  struct Case {
    int line;
    std::string args;
    std::string text;
  };
  // A missing path, a path of the wrong type and arguments that are no object share one message.
  // The system errors name the resolved path, not the one given in the call.
  const Case cases[] = {
      {__LINE__, R"({"path":"file"})",
       "Error listing files: OSError(\"@fs.opendir(): \\\"" + tree_.path("file") +
           "\\\": Not a directory\")"},
      {__LINE__, R"({"path":"missing"})",
       "Error listing files: OSError(\"@fs.opendir(): \\\"" + tree_.path("missing") +
           "\\\": No such file or directory\")"},
      {__LINE__, R"({})", "Error: 'path' parameter is required"},
      {__LINE__, R"({"path":3})", "Error: 'path' parameter is required"},
      {__LINE__, R"("dir")", "Error: 'path' parameter is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ToolOutcome got = call(c.args);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.json, core::json::write(core::json::Json::array({"ToolFailure", c.text})));
  }
}

// Both tools built around one record see one working directory.
TEST_F(ListFilesTest, SharesTheRecordWithReadFile) {
  tree_.write("sub/x", "x");
  tool::Tool<read_file::ReadFileToolResult> reader = read_file::new_(record_);
  // Set after both tools were built, so the calls below pass only if neither tool kept its own
  // copy of the directory.
  record_->working_directory = tree_.path("sub");
  EXPECT_EQ(call(R"({"path":""})").text,
            "Directory: \nTotal: 1 items (1 files, 0 directories)\n\n📄 x");
  EXPECT_EQ(call_tool(reader, R"({"path":"x"})").text, "File: x (lines 1-1 (1 lines))\nx");
}

}  // namespace
}  // namespace tavik::tools::list_files
