/*
 * Drives `read_file` the way a model would: JSON argument text goes in, and the outcome's ok flag,
 * text form and JSON form come out. Each test starts from the same small files in a temporary
 * tree, a read record rooted there and a tool built on that record. Tables of cases cover line
 * ranges and refusals; separate tests cover a FIFO, path resolution and a large file. Texts are
 * compared word for word, so rewording an answer or an error means changing the cases too.
 */
#include "tools/read_file/read_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "testing/temp_tree/temp_tree.h"
#include "testing/tool_call/tool_call.h"

namespace tavik::tools::read_file {
namespace {

using core::json::Json;
using tavik_testing::call_tool;
using tavik_testing::TempTree;
using tavik_testing::ToolOutcome;

// GoogleTest builds a new fixture for each test, so a test may add files or move the record's
// working directory without affecting the others.
class ReadFileTest : public ::testing::Test {
 protected:
  ReadFileTest() : record_(file::manager(tree_.path())), tool_(new_(record_)) {
    // Both `f` and `crlf` count three lines, the last one empty. `three` has three without a
    // closing line feed, and `empty` still has one.
    tree_.write("f", "a\nb\n");
    tree_.write("three", "one\ntwo\nthree");
    tree_.write("empty", "");
    tree_.write("crlf", "x\r\ny\r\n");
    // The byte 0xE9 opens a three-byte UTF-8 sequence that a line feed cannot continue, so strict
    // decoding has to fail here.
    tree_.write("latin1", "caf\xe9\n");
    tree_.mkdir("d");
    tree_.symlink("d", "link-to-d");
    tree_.symlink("f", "link-to-f");
  }

  ToolOutcome call(const std::string& args) { return call_tool(tool_, args); }

  // Members are initialised in this order, and the order matters: the record takes its directory
  // from the tree, and the tool takes the record.
  TempTree tree_{"read-file"};
  std::shared_ptr<file::Manager> record_;
  tool::Tool<ReadFileToolResult> tool_;
};

TEST_F(ReadFileTest, Ranges) {
  struct Case {
    int line;
    std::string args;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {__LINE__, R"({"path":"f"})", true, "File: f (lines 1-3 (3 lines))\na\nb\n"},
      {__LINE__, R"({"path":"f","start_line":2,"end_line":3})", true,
       "File: f (lines 2-3 (2 lines))\nb\n"},
      {__LINE__, R"({"path":"f","start_line":1,"end_line":2})", true,
       "File: f (lines 1-2 (2 lines))\na\nb"},
      {__LINE__, R"({"path":"f","start_line":3})", true, "File: f (lines 3-3 (1 lines))\n"},
      {__LINE__, R"({"path":"empty"})", true, "File: empty (lines 1-1 (1 lines))\n"},
      {__LINE__, R"({"path":"three","start_line":2})", true,
       "File: three (lines 2-3 (2 lines))\ntwo\nthree"},
      {__LINE__, R"({"path":"three","end_line":99})", true,
       "File: three (lines 1-3 (3 lines))\none\ntwo\nthree"},
      {__LINE__, R"({"path":"three","start_line":2.9,"end_line":null})", true,
       "File: three (lines 2-3 (2 lines))\ntwo\nthree"},
      {__LINE__, R"({"path":"crlf","end_line":2})", true,
       "File: crlf (lines 1-2 (2 lines))\nx\r\ny\r"},
      {__LINE__, R"({"path":"three","start_line":2,"end_line":2})", false,
       "Error: end_line (2) must be greater than start_line (2)"},
      {__LINE__, R"({"path":"three","start_line":3,"end_line":1})", false,
       "Error: end_line (1) must be greater than start_line (3)"},
      {__LINE__, R"({"path":"three","start_line":4})", false,
       "Error: start_line (4) must be <= total lines (3), got 4"},
      {__LINE__, R"({"path":"three","start_line":0})", false,
       "Error: start_line must be >= 1, got 0"},
      {__LINE__, R"({"path":"three","start_line":-2})", false,
       "Error: start_line must be >= 1, got -2"},
      {__LINE__, R"({"path":"three","end_line":0})", false, "Error: end_line must be >= 1, got 0"},
      {__LINE__, R"({"path":"three","start_line":9,"end_line":-1})", false,
       "Error: start_line (9) must be <= total lines (3), got 9"},
  };
  for (const Case& c : cases) {
    // The case's `__LINE__` appears in the failure message and leads straight to its row in the
    // table.
    SCOPED_TRACE(c.line);
    const ToolOutcome got = call(c.args);
    EXPECT_EQ(got.ok, c.ok);
    EXPECT_EQ(got.text, c.text);
    // A range failure has the same message in both forms; the JSON form wraps it in a
    // `ToolFailure` pair.
    if (!c.ok) EXPECT_EQ(got.json, core::json::write(Json::array({"ToolFailure", c.text})));
  }
}

TEST_F(ReadFileTest, JsonHoldsTheWholeFile) {
  const ToolOutcome got = call(R"({"path":"f","start_line":2,"end_line":3})");
  EXPECT_EQ(got.json, R"({"path":"f","content":"a\nb\n","start_line":2,"end_line":3})");
}

TEST_F(ReadFileTest, Refusals) {
  struct Case {
    int line;
    std::string args;
    std::string text;
    std::string json;  // of the error value
  };
  const std::string not_found = "Error reading file: File not found: missing.txt";
  // The two forms can differ in detail: for `f/x` the text carries the failed call and the full
  // path, while the JSON has only the error's name. Argument errors give the place of the bad
  // value, "/start_line" for a field and an empty string for the whole object. 4294967296 is 2 to
  // the power 32, too big for a 32-bit line number, and must be reported instead of wrapping to 0.
  const Case cases[] = {
      {__LINE__, R"({"path":"missing.txt"})", not_found,
       R"(["ToolFailure","Error reading file: File not found: missing.txt"])"},
      {__LINE__, R"({"path":"d"})", "Error reading file: Path is a directory: d",
       R"(["ToolFailure","Error reading file: Path is a directory: d"])"},
      {__LINE__, R"({"path":"link-to-d"})", "Error reading file: Path is a directory: link-to-d",
       R"(["ToolFailure","Error reading file: Path is a directory: link-to-d"])"},
      {__LINE__, R"({"path":"/dev/zero"})", "Error reading file: Not a regular file: /dev/zero",
       R"(["ToolFailure","Error reading file: Not a regular file: /dev/zero"])"},
      {__LINE__, R"({"path":"latin1"})",
       "Error reading file: tarrowlang/core/encoding/utf8.Malformed.Malformed",
       R"("tarrowlang/core/encoding/utf8.Malformed.Malformed")"},
      {__LINE__, R"({"path":"f/x"})",
       "Error reading file: OSError(\"@fs.exists(): \\\"" + tree_.path("f/x") +
           "\\\": Not a directory\")",
       R"("tarrowlang/async/os_error.OSError.OSError")"},
      {__LINE__, R"({"path":"f","start_line":"2"})",
       R"(Error: Invalid arguments provided to read_file tool: JsonDecodeError((/start_line, "Int::from_json: expected number")))",
       R"(["JsonDecodeError",["/start_line","Int::from_json: expected number"]])"},
      {__LINE__, R"(["f"])",
       R"(Error: Invalid arguments provided to read_file tool: JsonDecodeError((, "Expected object to deserialize ReadFileInput")))",
       R"(["JsonDecodeError",["","Expected object to deserialize ReadFileInput"]])"},
      {__LINE__, R"({"start_line":1})",
       R"(Error: Invalid arguments provided to read_file tool: JsonDecodeError((, "Missing field path")))",
       R"(["JsonDecodeError",["","Missing field path"]])"},
      {__LINE__, R"({"path":"f","end_line":4294967296})",
       R"(Error: Invalid arguments provided to read_file tool: JsonDecodeError((/end_line, "Int::from_json: overflow")))",
       R"(["JsonDecodeError",["/end_line","Int::from_json: overflow"]])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ToolOutcome got = call(c.args);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.json, c.json);
  }
}

// A FIFO is refused before it is opened: opening it for reading would wait for a writer.
TEST_F(ReadFileTest, FifoIsRefusedWithoutWaiting) {
  // No writer ever opens this pipe, so a blocking open in the tool would hang the test instead of
  // failing it.
  ASSERT_EQ(::mkfifo(tree_.path("pipe").c_str(), 0644), 0);
  const ToolOutcome got = call(R"({"path":"pipe"})");
  EXPECT_EQ(got.text, "Error reading file: Not a regular file: pipe");
}

TEST_F(ReadFileTest, PathsResolveAgainstTheRecord) {
  tree_.write("sub/g", "g");
  // The tool was built before this assignment and shares the record, so the new directory must be
  // picked up at call time.
  record_->working_directory = tree_.path("sub");
  EXPECT_EQ(call(R"({"path":"g"})").text, "File: g (lines 1-1 (1 lines))\ng");
  EXPECT_EQ(call(R"({"path":"../f","end_line":2})").text, "File: ../f (lines 1-2 (2 lines))\na\nb");
  const std::string absolute = tree_.path("three");
  // The path is spliced into the JSON unescaped, which works as long as the temporary path holds
  // no quote or backslash.
  EXPECT_EQ(call(R"({"path":")" + absolute + R"(","start_line":3})").text,
            "File: " + absolute + " (lines 3-3 (1 lines))\nthree");
  EXPECT_EQ(call(R"({"path":"link-to-f"})").ok, false);  // no such entry under sub
}

TEST_F(ReadFileTest, LargeFilesAreReadWhole) {
  std::string big;
  for (int i = 0; i < 50000; ++i) big += "line " + std::to_string(i) + "\n";
  tree_.write("big", big);
  const ToolOutcome got = call(R"({"path":"big","start_line":50000})");
  EXPECT_EQ(got.text, "File: big (lines 50000-50001 (2 lines))\nline 49999\n");
  EXPECT_EQ(core::json::parse(got.json)["content"], big);
}

}  // namespace
}  // namespace tavik::tools::read_file
