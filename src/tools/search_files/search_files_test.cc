/*
 * Exercises the search tool end to end: a test writes files into a temporary git repository,
 * passes a JSON argument string to a freshly built tool, and compares both the text the model
 * would read and the JSON form of the same outcome. Expected strings are spelled out whole, so
 * wording, hit order and trailing notes are part of what is checked. A few tests go below the
 * tool, to the name matcher, the single-file search or the cancellable implementation. Some change
 * process-wide state (read-ahead bounds, environment variables, the record of fake toolchain
 * runs), which has to be put back or cleared so that tests do not affect each other.
 */
#include "tools/search_files/search_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "async/with_timeout.h"
#include "core/error.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/utf16.h"
#include "regexp/regexp.h"
#include "testing/fake_toolchain/fake_toolchain.h"
#include "testing/runtime/loop_check.h"
#include "testing/temp_tree/scoped_env.h"
#include "testing/temp_tree/temp_tree.h"
#include "testing/tool_call/tool_call.h"
#include "tools/search_files/prompt.h"

namespace tavik::tools::search_files {
namespace {

using core::json::Json;
using tavik_testing::call_tool;
using tavik_testing::run_loop;
using tavik_testing::ScopedEnv;
using tavik_testing::TempTree;
using tavik_testing::ToolOutcome;

// Stands in the message whenever the ignore rules were applied, even if no file was actually left
// out: a search of a single kept file carries it too.
const std::string kIgnoredNote =
    " Note: Some files were not searched because they are ignored by git.";
// Takes the place of the note above when git could not answer for the paths. The search still
// succeeds, with the unanswered entries searched.
const std::string kCheckFailedNote =
    " Note: gitignore rules were not fully respected during the search as \"git check-ignore\" "
    "fails to execute properly.";

// Nested directories of long names below `base` (made with *at calls: a whole path past PATH_MAX
// cannot be made), until the path of `last` inside the innermost is past PATH_MAX too. As a
// file, `last` cannot be opened by its path although its directory can be listed; as a
// directory, it cannot be listed although it is listed in its parent. Returns its path.
std::string past_path_max(const std::string& base, const std::string& last, bool as_directory) {
  // Each step adds 201 bytes to the path, the slash included. The name stays below the usual
  // 255-byte limit on one component, so only the length of the whole path can cause a failure.
  const std::string name(200, 'n');
  std::string path = base;
  // The descriptor stands for the directory reached so far, so every call in the loop passes a
  // single short name to the kernel however long the full path has become.
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Stops at the first depth where adding `last` goes past the limit. With PATH_MAX 4096 and a
  // 250-byte `last`, the final path is 3846 to 4046 bytes: the directory can still be listed and
  // its entry cannot be reached. A `last` of 200 bytes or less could push the directory itself to
  // the limit, so callers pass a long one.
  while (path.size() + 1 + last.size() <= PATH_MAX) {
    EXPECT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    // The child is opened relative to the parent, so the parent may be closed only afterwards.
    const int inner = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = inner;
    path += "/" + name;
  }
  if (as_directory) {
    EXPECT_EQ(::mkdirat(fd, last.c_str(), 0755), 0);
  } else {
    // The file has a line that would match, so a search that did manage to open it would show a
    // hit instead of the expected failure.
    const int file = ::openat(fd, last.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_EQ(::write(file, "a needle\n", 9), 9);
    ::close(file);
  }
  ::close(fd);
  return path + "/" + last;
}

// Gives each test its own repository with ignore rules, plus a second tree that is not made a
// repository. GoogleTest builds a new fixture per test, so files written by one test are not seen
// by another.
class SearchFilesTest : public ::testing::Test {
 protected:
  SearchFilesTest() {
    EXPECT_EQ(std::system(("git -C '" + tree_.path() + "' init -q").c_str()), 0);
    // In a gitignore file the last matching pattern wins, so `!keep.log` has to follow `*.log` to
    // bring that file back. The accented name is there because git by default prints such names
    // quoted and escaped, and the tool must still recognise them.
    tree_.write(".gitignore", "ignored/\n*.log\ncaf\xC3\xA9.txt\n!keep.log\n");
  }

  // Builds a new tool for each call with the repository root as its working directory; relative
  // paths in the arguments and in the results are taken from there.
  ToolOutcome search(const std::string& args) { return call_tool(new_(tree_.path()), args); }

  TempTree tree_{"search-files"};
  TempTree outside_{"search-files-outside"};
};

// The rows also fix the order of the checks. A missing path combined with the broken regex "("
// reports the path, so the path is looked up before the pattern is compiled. A wrongly typed value
// gets the same message as an absent one, and the kind is case-sensitive.
TEST_F(SearchFilesTest, ArgumentMessages) {
  struct Case {
    // Holds the source line of the row, which SCOPED_TRACE prints, so a failure points to its row
    // and not only to the shared loop.
    int line;
    std::string args;
    std::string message;
  };
  const std::string required = "Error: 'path', 'regex' and 'kind' parameters are required";
  const Case cases[] = {
      {__LINE__, R"({"path":".","regex":"x"})", required},
      {__LINE__, R"({"path":".","regex":"x","kind":1})", required},
      {__LINE__, R"({"path":7,"regex":"x","kind":"regex"})", required},
      {__LINE__, R"({"path":".","regex":null,"kind":"regex"})", required},
      {__LINE__, R"(["path","regex","kind"])", required},
      {__LINE__, R"({"path":".","regex":"x","kind":"Regex"})",
       "Error: Invalid search kind 'Regex'. Must be 'regex', 'tarrow_definition', or "
       "'tarrow_references'"},
      {__LINE__, R"({"path":"missing","regex":"(","kind":"regex"})",
       "Error: Search path not found: missing"},
      {__LINE__, R"({"path":".","regex":"(a","kind":"regex"})",
       R"(Invalid regex pattern: RegexpError(err=MissingParenthesis, source_fragment=""))"},
      {__LINE__, R"({"path":"missing","regex":"x","kind":"tarrow_definition"})",
       "Error: Directory not found: missing"},
      {__LINE__, R"({"path":".gitignore","regex":"x","kind":"tarrow_definition"})",
       "Error: Path must be a directory for Tarrow definition search: .gitignore"},
      {__LINE__, R"({"path":".gitignore","regex":"x","kind":"tarrow_references"})",
       "Error: Path must be a directory for Tarrow references search: .gitignore"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ToolOutcome got = search(c.args);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.text, c.message);
    // The JSON form of a failure is a two-element array of the tag and the same message as the
    // text.
    EXPECT_EQ(got.json, core::json::write(Json::array({"ToolFailure", c.message})));
  }
}

TEST_F(SearchFilesTest, HitsWithContext) {
  tree_.write("src/a.trw", "one\ntwo hit\nthree\nfour\nfive hit\n");
  const ToolOutcome got =
      search(R"({"path":"src","regex":"hit","kind":"regex","context_lines":1})");
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.text, "Search completed. Found 2 matches." + kIgnoredNote +
                          "\n\n"
                          "src/a.trw:2\n1: one\n2: two hit\n3: three\n\n"
                          "src/a.trw:5\n4: four\n5: five hit\n6: \n");
  EXPECT_EQ(got.json,
            R"(["SearchResultData",{"kind":"Regex","query":"hit","path":"src","file_pattern":"*",)"
            R"("context_lines":1,"total_matches":2,"results":[)"
            R"({"context":"1: one\n2: two hit\n3: three","line_number":2,"match_line":"two hit",)"
            R"("path":"src/a.trw"},)"
            R"({"context":"4: four\n5: five hit\n6: ","line_number":5,"match_line":"five hit",)"
            R"("path":"src/a.trw"}],"truncated":false,"message":"Search completed. Found 2 )"
            R"(matches. Note: Some files were not searched because they are ignored by git."}])");
}

// Numbers are truncated and then held between 0 and 2147483647: -3 becomes 0, 1.2 becomes 1 and
// 1e12 becomes the maximum. Anything that is not a number, including the string "4", falls back to
// 2. The 1.2 row is needed because 2.9 truncates to the same value as the default.
TEST_F(SearchFilesTest, ContextLinesArgument) {
  tree_.write("f.txt", "a\nb\nhit\nc\nd");
  struct Case {
    int line;
    // Raw JSON pasted into the arguments, so a string value has to bring its own quotes.
    std::string context_lines;
    std::int64_t decoded;
    std::string context;
  };
  const Case cases[] = {
      {__LINE__, "-3", 0, "3: hit"},
      {__LINE__, "0", 0, "3: hit"},
      {__LINE__, "2.9", 2, "1: a\n2: b\n3: hit\n4: c\n5: d"},
      {__LINE__, "1.2", 1, "2: b\n3: hit\n4: c"},
      {__LINE__, "\"4\"", 2, "1: a\n2: b\n3: hit\n4: c\n5: d"},
      {__LINE__, "null", 2, "1: a\n2: b\n3: hit\n4: c\n5: d"},
      {__LINE__, "1e12", 2147483647, "1: a\n2: b\n3: hit\n4: c\n5: d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ToolOutcome got = search(
        R"({"path":"f.txt","regex":"hit","kind":"regex","context_lines":)" + c.context_lines + "}");
    const Json data = core::json::parse(got.json)[1];
    EXPECT_EQ(data["context_lines"], c.decoded);
    EXPECT_EQ(data["results"][0]["context"], c.context);
  }
}

// Only the JSON value false turns the ignore rules off; the string "false" and the number 0 leave
// them on. A file pattern that is not a string becomes "*", while an empty string is kept as it
// is. The regex occurs nowhere in the file, so these rows do not show which names an empty pattern
// accepts.
TEST_F(SearchFilesTest, OtherArgumentsAndNotes) {
  tree_.write("f.txt", "nothing here\n");
  struct Case {
    int line;
    // Pasted after the last fixed argument, so each non-empty value starts with its own comma.
    std::string extra;
    std::string message;
    std::string file_pattern;
  };
  const Case cases[] = {
      {__LINE__, "", "No matches found." + kIgnoredNote, "*"},
      {__LINE__, R"(,"respect_gitignore":"false")", "No matches found." + kIgnoredNote, "*"},
      {__LINE__, R"(,"respect_gitignore":0)", "No matches found." + kIgnoredNote, "*"},
      {__LINE__, R"(,"respect_gitignore":false)", "No matches found.", "*"},
      {__LINE__, R"(,"file_pattern":7)", "No matches found." + kIgnoredNote, "*"},
      {__LINE__, R"(,"file_pattern":"")", "No matches found." + kIgnoredNote, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ToolOutcome got =
        search(R"({"path":"f.txt","regex":"zzz","kind":"regex")" + c.extra + "}");
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.text, c.message);
    const Json data = core::json::parse(got.json)[1];
    EXPECT_EQ(data["file_pattern"], c.file_pattern);
    EXPECT_EQ(data["total_matches"], 0);
    EXPECT_EQ(data["results"], Json::array());
  }
}

// An empty path means the working directory. Of the six files holding the text, the rules drop the
// one in the ignored directory, the accented name and other.log, while keep.log survives through
// its negated pattern.
TEST_F(SearchFilesTest, IgnoreRulesOfTheRepository) {
  tree_.write("kept.txt", "needle\n");
  tree_.write("ignored/inside.txt", "needle\n");
  tree_.write("caf\xC3\xA9.txt", "needle\n");
  tree_.write("other.log", "needle\n");
  tree_.write("keep.log", "needle\n");
  tree_.write("sub/deeper/x.trw", "needle\n");
  const ToolOutcome with_rules =
      search(R"({"path":"","regex":"needle","kind":"regex","context_lines":0})");
  // Within a directory, shorter names come first.
  EXPECT_EQ(with_rules.text, "Search completed. Found 3 matches." + kIgnoredNote +
                                 "\n\n"
                                 "sub/deeper/x.trw:1\n1: needle\n\n"
                                 "keep.log:1\n1: needle\n\n"
                                 "kept.txt:1\n1: needle\n");

  // Subdirectories come before the files beside them. The accented name sorts ahead of keep.log
  // although it takes 9 bytes against 8: both have 8 characters, so length is not counted in
  // bytes, and the tie goes to the smaller first character.
  const ToolOutcome without = search(
      R"({"path":"","regex":"needle","kind":"regex","context_lines":0,"respect_gitignore":false})");
  EXPECT_EQ(without.text,
            "Search completed. Found 6 matches.\n\n"
            "sub/deeper/x.trw:1\n1: needle\n\n"
            "ignored/inside.txt:1\n1: needle\n\n"
            "caf\xC3\xA9.txt:1\n1: needle\n\n"
            "keep.log:1\n1: needle\n\n"
            "kept.txt:1\n1: needle\n\n"
            "other.log:1\n1: needle\n");
}

// With the ignore rules on, the repository's own .git directory is left out of the walk; with them
// off it is walked like any other directory, so its HEAD file is found.
TEST_F(SearchFilesTest, TheGitDirectory) {
  const ToolOutcome skipped = search(R"({"path":".","regex":"^ref: ","kind":"regex"})");
  EXPECT_EQ(skipped.text, "No matches found." + kIgnoredNote);
  const ToolOutcome walked =
      search(R"({"path":".","regex":"^ref: ","kind":"regex","respect_gitignore":false})");
  // HEAD is read back instead of spelled out because the initial branch name depends on the git
  // configuration. Its newline is dropped here since the expected text adds its own, followed by
  // the empty second line that the default context brings in.
  std::string head = tree_.read(".git/HEAD");
  head.pop_back();
  EXPECT_EQ(walked.text,
            "Search completed. Found 1 matches.\n\n.git/HEAD:1\n1: " + head + "\n2: \n");
}

// Without a repository git cannot answer, which must not fail the search: every file is searched
// and the note tells the reader that the rules could not be applied.
TEST_F(SearchFilesTest, OutsideAnyRepository) {
  TempTree outside("search-files-outside");
  outside.write("a.txt", "needle\n");
  outside.write("b/c.txt", "needle\n");
  const ToolOutcome got = call_tool(
      new_(outside.path()), R"({"path":".","regex":"needle","kind":"regex","context_lines":0})");
  EXPECT_EQ(got.text, "Search completed. Found 2 matches." + kCheckFailedNote +
                          "\n\nb/c.txt:1\n1: needle\n\na.txt:1\n1: needle\n");
}

// Checks both sides of the limit. Exactly 200 hits are not truncated; with 201, the total still
// counts all of them while only 200 results are kept.
TEST_F(SearchFilesTest, TruncatedAfterTwoHundredHits) {
  std::string two_hundred, two_hundred_one;
  for (int i = 0; i < 200; ++i) two_hundred += "x\n";
  tree_.write("200.txt", two_hundred);
  tree_.write("201.txt", two_hundred + "x");
  const Json at =
      core::json::parse(search(R"({"path":"200.txt","regex":"x","kind":"regex"})").json)[1];
  EXPECT_EQ(at["total_matches"], 200);
  EXPECT_EQ(at["results"].size(), 200u);
  EXPECT_EQ(at["truncated"], false);
  EXPECT_EQ(at["message"], "Search completed. Found 200 matches." + kIgnoredNote);

  const ToolOutcome over = search(R"({"path":"201.txt","regex":"x","kind":"regex"})");
  const Json data = core::json::parse(over.json)[1];
  EXPECT_EQ(data["total_matches"], 201);
  EXPECT_EQ(data["results"].size(), 200u);
  EXPECT_EQ(data["results"][199]["line_number"], 200);
  EXPECT_EQ(data["truncated"], true);
  EXPECT_EQ(data["message"],
            "Search completed. Found 201 matches, showing only the first 200." + kIgnoredNote);
  EXPECT_EQ(over.text.find("201.txt:201"), std::string::npos);
}

TEST_F(SearchFilesTest, LinesAsTheSearchSeesThem) {
  tree_.write("two.txt", "first\nsecond\n");
  tree_.write("crlf.txt", "end\r\nend\r\n");
  tree_.write("latin1.txt", "caf\xe9 needle\n");
  tree_.write("utf8.txt", "caf\xC3\xA9 needle\n");
  EXPECT_EQ(search(R"({"path":"two.txt","regex":"^$","kind":"regex","context_lines":0})").text,
            "Search completed. Found 1 matches." + kIgnoredNote + "\n\ntwo.txt:3\n3: \n");
  // The line is "end\r", so `$` does not match right after "end". The next search names the
  // carriage return, as a JSON escape inside a raw string, and finds both lines.
  EXPECT_EQ(search(R"({"path":"crlf.txt","regex":"end$","kind":"regex"})").text,
            "No matches found." + kIgnoredNote);
  EXPECT_EQ(search(R"({"path":"crlf.txt","regex":"end\r$","kind":"regex","context_lines":0})").text,
            "Search completed. Found 2 matches." + kIgnoredNote +
                "\n\ncrlf.txt:1\n1: end\r\n\ncrlf.txt:2\n2: end\r\n");
  // The Latin-1 file is passed over; the character class counts code points, not bytes.
  EXPECT_EQ(search(R"({"path":".","regex":"caf. needle","kind":"regex","context_lines":0,)"
                   R"("file_pattern":"*.txt"})")
                .text,
            "Search completed. Found 1 matches." + kIgnoredNote +
                "\n\nutf8.txt:1\n1: caf\xC3\xA9 needle\n");
}

// The engine is run only on the lines that hold the text every match must contain; the hits
// are those of running it on every line.
TEST_F(SearchFilesTest, EveryPatternAgreesWithMatchingEachLine) {
  // Chosen to hold near misses and awkward lines: the literal without its call, two matches on one
  // line, an empty line, a carriage return, a character outside the basic plane and a last line
  // without a newline.
  const std::string text =
      "retry_after(5)\nretry_after\n  x = retry_after(12) + retry_after(3)\n\n"
      "caf\xC3\xA9 au lait\r\nfoo bar baz\nbarbaz\n\xF0\x9F\x98\x80 smile\nend";
  tree_.write("f.txt", text);
  // The same text split by hand at "\n", used as the reference. It must be changed together with
  // the text above, since a hit's line number is used as an index into it.
  const std::vector<std::string> lines = {"retry_after(5)",
                                          "retry_after",
                                          "  x = retry_after(12) + retry_after(3)",
                                          "",
                                          "caf\xC3\xA9 au lait\r",
                                          "foo bar baz",
                                          "barbaz",
                                          "\xF0\x9F\x98\x80 smile",
                                          "end"};
  for (const std::string pattern :
       {"retry_after\\([0-9]+\\)", "after", "^retry", "\\)$", "(foo|bar)baz", "bar\\s?baz", "a\\nb",
        "lait\r$", "caf\xC3\xA9", "\xF0\x9F\x98\x80", "^$", "e", "[a-z]+_[a-z]+", "x{2}", "end$"}) {
    SCOPED_TRACE(pattern);
    const regexp::Regexp re = regexp::compile(pattern);
    std::vector<std::int64_t> want;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The reference runs the same engine on every line without any prefilter. It works on
      // UTF-16, so the lines are converted first; line numbers start at 1.
      if (re.execute(core::utf16::from_utf8(lines[i])).matched()) want.push_back(i + 1);
    }
    // Written through the JSON library because the patterns contain backslashes and a raw carriage
    // return, which would need escaping in a pasted string.
    const Json args = Json{{"path", "f.txt"}, {"regex", pattern}, {"kind", "regex"}};
    const Json data =
        core::json::parse(call_tool(new_(tree_.path()), core::json::write(args)).json)[1];
    std::vector<std::int64_t> got;
    for (const Json& hit : data["results"]) {
      got.push_back(hit["line_number"].get<std::int64_t>());
      EXPECT_EQ(hit["match_line"], lines[hit["line_number"].get<std::size_t>() - 1]);
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(data["total_matches"], want.size());
  }
}

// A pattern starting with "*" means that the name ends with the rest of the pattern, taken
// literally; other patterns must equal the name. So `*.trw` accepts ".trw" but not "trw", while
// `a.*`, `?.trw` and `*.{trw,md}` get no glob meaning. Case counts, and only the bare name is
// compared, so a pattern with a directory in it does not match.
TEST_F(SearchFilesTest, FilePatterns) {
  struct Case {
    int line;
    std::string name;
    std::string pattern;
    bool want;
  };
  const Case cases[] = {
      {__LINE__, "a.trw", "*", true},           {__LINE__, "", "*", true},
      {__LINE__, "a.trw", "*.trw", true},       {__LINE__, "a.trw.md", "*.trw", false},
      {__LINE__, "a.trw.md", "*.md", true},     {__LINE__, "x.tar.gz", "*.tar.gz", true},
      {__LINE__, "x.gz", "*.tar.gz", false},    {__LINE__, ".trw", "*.trw", true},
      {__LINE__, "trw", "*.trw", false},        {__LINE__, "a.TRW", "*.trw", false},
      {__LINE__, "Makefile", "Makefile", true}, {__LINE__, "makefile", "Makefile", false},
      {__LINE__, "a.trw", "a.*", false},        {__LINE__, "a.trw", "?.trw", false},
      {__LINE__, "a.trw", "*.{trw,md}", false}, {__LINE__, "a.trw", "src/a.trw", false},
      {__LINE__, "*.trw", "*.trw", true},       {__LINE__, "x*.trw", "x*.trw", true},
      {__LINE__, "xa.trw", "x*.trw", false},    {__LINE__, "a.", "*.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(matches_pattern(c.name, c.pattern), c.want);
  }
  // The same rule seen through the tool: the second file contains ".trw" but does not end with it,
  // so only the first is searched.
  tree_.write("src/a.trw", "needle\n");
  tree_.write("src/a.trw.md", "needle\n");
  EXPECT_EQ(search(R"({"path":"src","regex":"needle","kind":"regex","file_pattern":"*.trw",)"
                   R"("context_lines":0})")
                .text,
            "Search completed. Found 1 matches." + kIgnoredNote + "\n\nsrc/a.trw:1\n1: needle\n");
}

// Links met during a walk are not followed. `loop` points back at its own directory, so following
// it would repeat the same files without end, and following `link.txt` would report one file
// twice.
TEST_F(SearchFilesTest, LinksAndPathsOutsideTheWorkingDirectory) {
  tree_.write("data/real.txt", "needle\n");
  tree_.symlink("real.txt", "data/link.txt");
  tree_.symlink("../data", "data/loop");
  tree_.mkdir("work");
  // The working directory is a sibling of the searched one, so the hit's path has to climb out of
  // it with "..".
  const ToolOutcome got = call_tool(
      new_(tree_.path("work")),
      R"({"path":"../data","regex":"needle","kind":"regex","context_lines":0,"respect_gitignore":false})");
  EXPECT_EQ(got.text, "Search completed. Found 1 matches.\n\n../data/real.txt:1\n1: needle\n");
  // A link given as the path is followed.
  EXPECT_EQ(
      search(R"({"path":"data/link.txt","regex":"needle","kind":"regex","context_lines":0})").text,
      "Search completed. Found 1 matches." + kIgnoredNote + "\n\ndata/link.txt:1\n1: needle\n");
}

// git gives up on every path outside the repository of the working directory: those entries
// are searched, and the message says the rules were not fully respected.
TEST_F(SearchFilesTest, DirectoryOutsideTheRepository) {
  TempTree outside("search-files-outside");
  // The name fits the repository's `*.log` rule, so finding it shows that those rules were not
  // applied to this tree.
  outside.write("a.log", "needle\n");
  outside.write("b/c.txt", "needle\n");
  const ToolOutcome got = search(R"({"path":")" + outside.path() +
                                 R"(","regex":"needle","kind":"regex","context_lines":0})");
  // Both trees lie in /tmp.
  const std::string up = "../" + outside.path().substr(outside.path().rfind('/') + 1);
  EXPECT_EQ(got.text, "Search completed. Found 2 matches." + kCheckFailedNote + "\n\n" + up +
                          "/b/c.txt:1\n1: needle\n\n" + up + "/a.log:1\n1: needle\n");
}

// A leading tilde is replaced by the value of HOME and the rest is appended unchanged. The second
// search shows that user names are not looked up: "~nobody" becomes the home path directly
// followed by "nobody". The reported search path is the expanded one, while hits stay relative to
// the working directory.
TEST_F(SearchFilesTest, HomeExpansion) {
  tree_.write("home/notes.txt", "needle\n");
  ScopedEnv home("HOME", tree_.path("home"));
  const Json data = core::json::parse(
      search(R"({"path":"~/notes.txt","regex":"needle","kind":"regex"})").json)[1];
  EXPECT_EQ(data["path"], tree_.path("home") + "/notes.txt");
  EXPECT_EQ(data["results"][0]["path"], "home/notes.txt");
  EXPECT_EQ(search(R"({"path":"~nobody","regex":"x","kind":"regex"})").text,
            "Error: Search path not found: " + tree_.path("home") + "nobody");
}

// A file that fails to read ends the search with a failure, unlike one that is not UTF-8, which is
// passed over. Permission bits would not do for this test, since root can read a file whatever its
// mode.
TEST_F(SearchFilesTest, FilesThatCannotBeRead) {
  // Reading memory that is not mapped fails, whoever reads.
  const ToolOutcome unreadable = search(R"({"path":"/proc/self/mem","regex":"x","kind":"regex"})");
  EXPECT_FALSE(unreadable.ok);
  EXPECT_EQ(
      unreadable.text,
      "Could not read file '/proc/self/mem': OSError(\"@fs.File::read(): Input/output error\")");
  EXPECT_EQ(unreadable.json, core::json::write(Json::array({"ToolFailure", unreadable.text})));
}

// The agent's own directory (its conversations hold every earlier result) is never entered by a
// walk, with the ignore rules or without, inside a repository or outside one; asked for by its
// path, it is searched.
TEST_F(SearchFilesTest, TheAgentsOwnDirectory) {
  // The tree without a repository shows that leaving the directory out does not depend on git's
  // answer.
  for (TempTree* tree : {&tree_, &outside_}) {
    tree->write("notes.md", "needle\n");
    tree->write(".vornagent/conversations/c.json", "needle\n");
    // Only the directory directly below the working directory is special. One with the same name
    // deeper down belongs to the project and must be searched.
    tree->write("sub/.vornagent/kept.txt", "needle\n");
  }
  const auto in = [](const TempTree& tree, const std::string& args) {
    return call_tool(new_(tree.path()), args).text;
  };
  // Left without its closing brace so that each call can either close it or add the ignore setting
  // first.
  const std::string args = R"({"path":".","regex":"needle","kind":"regex","context_lines":0)";
  const std::string found = "Search completed. Found 2 matches.";
  const std::string hits = "\n\nsub/.vornagent/kept.txt:1\n1: needle\n\nnotes.md:1\n1: needle\n";
  EXPECT_EQ(in(tree_, args + "}"), found + kIgnoredNote + hits);
  EXPECT_EQ(in(tree_, args + R"(,"respect_gitignore":false})"), found + hits);
  EXPECT_EQ(in(outside_, args + "}"), found + kCheckFailedNote + hits);
  EXPECT_EQ(in(outside_, args + R"(,"respect_gitignore":false})"), found + hits);
  EXPECT_EQ(
      in(outside_,
         R"({"path":".vornagent","regex":"needle","kind":"regex","context_lines":0,"respect_gitignore":false})"),
      "Search completed. Found 1 matches.\n\n.vornagent/conversations/c.json:1\n1: needle\n");
}

// An entry whose name is not UTF-8 cannot be named: it is left out, the rest of its directory
// and of the tree is searched, and the message says how many were left out and where, with the
// ignore rules and without.
TEST_F(SearchFilesTest, NamesThatAreNotUtf8AreLeftOut) {
  // Each unnameable entry has content that the regex would match, so searching one by mistake
  // would add a hit. The last of them is a directory: it counts as one entry, and the file inside
  // it is neither searched nor counted.
  tree_.write("bad/\xff", "x");
  tree_.write("bad/caf\xe9", "x");
  tree_.write("bad/good.txt", "x\n");
  tree_.write("bad/deeper/\xc3/inside.txt", "x\n");
  tree_.write("other.txt", "x\n");
  // The count is of entries but the list is of the directories holding them: two entries in bad
  // and one in bad/deeper give 3 entries and two names.
  const std::string note =
      " Note: 3 entries whose names are not valid UTF-8 were left out, in bad, bad/deeper.";
  const ToolOutcome with_rules =
      search(R"({"path":".","regex":"^x","kind":"regex","context_lines":0})");
  EXPECT_TRUE(with_rules.ok);
  EXPECT_EQ(with_rules.text, "Search completed. Found 2 matches." + kIgnoredNote + note +
                                 "\n\nbad/good.txt:1\n1: x\n\nother.txt:1\n1: x\n");
  const ToolOutcome without = search(
      R"({"path":"bad","regex":"^x","kind":"regex","context_lines":0,"respect_gitignore":false})");
  EXPECT_EQ(without.text,
            "Search completed. Found 1 matches." + note + "\n\nbad/good.txt:1\n1: x\n");
  const ToolOutcome one =
      search(R"({"path":"bad/deeper","regex":"^x","kind":"regex","respect_gitignore":false})");
  // A single entry changes the grammar of the note: "entry", "name is" and "was" in place of the
  // plural forms.
  EXPECT_EQ(one.text,
            "No matches found. Note: 1 entry whose name is not valid UTF-8 was left out, in "
            "bad/deeper.");
}

// Files are read side by side ahead of the one being searched; whatever order those reads end
// in, the hits stand in search order, the first 200 are kept and all are counted, for every
// bound on the reads. The tree mixes files read ahead with files read at their turn (a large
// one), files passed over (not UTF-8) and ignored ones.
TEST_F(SearchFilesTest, ManyFilesInSearchOrderWhateverTheReadAhead) {
  struct Hit {
    std::string path;
    std::int64_t line;
  };
  // Filled as the files are written, so the writing order below must equal the search order or the
  // comparison fails for a correct search.
  std::vector<Hit> want;
  // Written in search order: within a directory shorter names first, then by character.
  const auto add_file = [&](const std::string& path, int seed, int lines) {
    std::string text;
    for (int j = 0; j < lines; ++j) {
      if ((j + seed) % 4 == 0) {
        text += "a needle " + std::to_string(j) + "\n";
        want.push_back({path, j + 1});
      } else {
        text += "line " + std::to_string(j) + "\n";
      }
    }
    tree_.write(path, text);
  };
  for (int d = 0; d < 12; ++d) {
    const std::string dir = "d" + std::string(d < 10 ? "0" : "") + std::to_string(d);
    // The subdirectory is written before the files beside it because the walk visits directories
    // first.
    if (d % 2 == 0) {
      for (int g = 0; g < 3; ++g) add_file(dir + "/s/g" + std::to_string(g) + ".txt", d + g, 5);
    }
    if (d == 1) {
      // Read at its turn rather than ahead: larger than any text read ahead.
      std::string big;
      for (int j = 0; j < 40'000; ++j) big += j % 10'000 == 5 ? "a needle\n" : "filler\n";
      tree_.write(dir + "/big.txt", big);
      for (int j = 5; j < 40'000; j += 10'000) want.push_back({dir + "/big.txt", j + 1});
    }
    for (int f = 0; f < 25; ++f) {
      add_file(dir + "/f" + std::string(f < 10 ? "0" : "") + std::to_string(f) + ".txt", d + f, 10);
    }
    // Both extra files contain the needle but are missing from the expected list, so searching
    // either would change the total. The first also lies before the cut: d00, d01 and d02 give 67,
    // 66 and 66 hits, and the 200th is the first one in d03.
    if (d == 2) tree_.write(dir + "/lat.txt", "a needle in caf\xe9\n");
    if (d == 3) tree_.write(dir + "/x.log", "a needle, ignored\n");
  }
  tree_.write("ignored/f.txt", "a needle, ignored\n");
  // With no more hits than the limit, the loop below would run past the expected list and the cut
  // would go untested.
  ASSERT_GT(want.size(), kMaxResults);

  const std::string args = R"({"path":".","regex":"needle","kind":"regex","context_lines":0})";
  const ToolOutcome first = search(args);
  const Json data = core::json::parse(first.json)[1];
  EXPECT_EQ(data["total_matches"], want.size());
  ASSERT_EQ(data["results"].size(), kMaxResults);
  for (std::size_t i = 0; i < kMaxResults; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(data["results"][i]["path"], want[i].path);
    EXPECT_EQ(data["results"][i]["line_number"], want[i].line);
  }
  struct Case {
    int line;
    std::size_t reads_in_flight;
    std::size_t files_per_read;
  };
  // Varies both bounds separately, from one file at a time to many files in one read. Each run
  // must reproduce the whole text and JSON of the first, which was compared with the expected
  // list.
  const Case cases[] = {
      {__LINE__, 1, 1}, {__LINE__, 2, 3}, {__LINE__, 3, 1}, {__LINE__, 1, 64}, {__LINE__, 16, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    test::set_read_ahead(c.reads_in_flight, c.files_per_read);
    const ToolOutcome got = search(args);
    EXPECT_EQ(got.text, first.text);
    EXPECT_EQ(got.json, first.json);
  }
  // The bounds are set outside the tool and outlive a search, so each test that changes them ends
  // by setting 0, 0.
  test::set_read_ahead(0, 0);
}

// Reading ahead does not change which failure ends a search: the first file in search order
// that cannot be read, unless a directory of the walk cannot be listed, wherever it stands.
TEST_F(SearchFilesTest, FailuresInSearchOrderWhateverTheReadAhead) {
  // The path comes last and is left open, so that each case can add its own.
  const std::string args =
      R"({"regex":"needle","kind":"regex","context_lines":0,"respect_gitignore":false,"path":)";
  // Long enough that past_path_max stops while the directory around it can still be listed, and
  // short enough to be a valid single name.
  const std::string long_name(250, 'x');
  for (const std::string& d : {"two_files/a", "two_files/b", "file_then_dir/a", "file_then_dir/b",
                               "dir_then_file/a", "dir_then_file/b"}) {
    tree_.mkdir(d);
    // Nested directories come before the files beside them, so the 30 files in `a` stand between
    // the failing entry of `a` and that of `b`, giving the read-ahead something to overrun.
    for (int f = 0; f < 30; ++f) tree_.write(d + "/f" + std::to_string(f) + ".txt", "a needle\n");
  }
  const std::string first = past_path_max(tree_.path("two_files/a"), long_name, false);
  past_path_max(tree_.path("two_files/b"), long_name, false);
  const std::string file = past_path_max(tree_.path("file_then_dir/a"), long_name, false);
  // Here the unlistable directory comes after an unreadable file in search order, yet the expected
  // error names the directory: a listing failure wins over a read failure.
  const std::string dir = past_path_max(tree_.path("file_then_dir/b"), long_name, true);
  const std::string first_dir = past_path_max(tree_.path("dir_then_file/a"), long_name, true);
  past_path_max(tree_.path("dir_then_file/b"), long_name, false);
  struct Case {
    int line;
    std::string path;
    std::string text;
  };
  // The path is quoted inside a message that is then quoted again, so the inner quotes come out
  // escaped.
  const auto too_long = [](const std::string& context, const std::string& path) {
    return "OSError(" + core::quoted(context + ": " + core::quoted(path) + ": File name too long") +
           ")";
  };
  const Case cases[] = {
      {__LINE__, "two_files",
       "Could not read file '" + first + "': " + too_long("@fs.open()", first)},
      {__LINE__, "file_then_dir", "Error searching files: " + too_long("@fs.opendir()", dir)},
      {__LINE__, "dir_then_file", "Error searching files: " + too_long("@fs.opendir()", first_dir)},
  };
  for (const std::size_t reads_in_flight : {0, 1, 3}) {
    test::set_read_ahead(reads_in_flight, reads_in_flight);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      const ToolOutcome got = search(args + "\"" + c.path + "\"}");
      EXPECT_FALSE(got.ok);
      // The texts are long: only their ends are worth showing.
      EXPECT_TRUE(got.text == c.text)
          << got.text.substr(0, 60) << " ... " << got.text.substr(got.text.size() - 60);
    }
  }
  test::set_read_ahead(0, 0);
  // Whole paths past PATH_MAX are more than the tree's own removal can take.
  EXPECT_EQ(std::system(("rm -rf '" + tree_.path() + "'/*_*").c_str()), 0);
}

// A search cut short wherever it stands (walking, asking git, reading ahead, searching) unwinds
// whole: the loop is left with nothing running.
TEST_F(SearchFilesTest, CancelledAnywhereLeavesNothingBehind) {
  for (int d = 0; d < 20; ++d) {
    for (int f = 0; f < 40; ++f) {
      tree_.write("d" + std::to_string(d) + "/s/f" + std::to_string(f) + ".txt", "a needle\n");
    }
  }
  test::set_read_ahead(2, 3);
  // The limits roughly double so that the cut falls at different stages on fast and slow machines.
  // The loop ends at the first search that completes, so the long last limit is a ceiling and not
  // a usual wait.
  for (const std::int64_t ms : {0, 1, 2, 5, 10, 20, 40, 80, 160, 320, 640, 60'000}) {
    SCOPED_TRACE(ms);
    bool finished = false;
    run_loop([&]() -> Async<void> {
      // An empty optional means that the time ran out and the search was cancelled. Only a
      // completed search can be checked for its total: 20 directories of 40 files with one hit
      // each make 800.
      const std::optional<Result> got = co_await async::with_timeout_opt(ms, [&]() {
        return search_files_impl(Json{{"path", "."}, {"regex", "needle"}, {"kind", "regex"}},
                                 tree_.path());
      });
      finished = got.has_value();
      if (got) EXPECT_EQ(got->ok_value()->to_json()[1]["total_matches"], 800);
    });
    if (finished) break;
  }
  test::set_read_ahead(0, 0);
}

// Calls the single-file search without the tool around it: the file is given by its full path, and
// the last argument is the directory that the reported path is made relative to.
TEST_F(SearchFilesTest, SearchInFileAlone) {
  tree_.write("f.txt", "x\ny\nx");
  std::vector<SearchResult> hits;
  run_loop([&]() -> Async<void> {
    hits = co_await search_in_file(tree_.path("f.txt"), regexp::compile("x"), 0, tree_.path());
  });
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(core::json::write(hits[1].to_json()),
            R"({"context":"3: x","line_number":3,"match_line":"x","path":"f.txt"})");
}

TEST_F(SearchFilesTest, ToolchainQueries) {
  // The record of runs is shared across tests, so earlier entries would spoil the count and the
  // indexes used at the end.
  tavik_testing::clear_fake_toolchain_runs();
  tree_.mkdir("mod");
  const std::string mod = tree_.path("mod");
  struct Case {
    int line;
    std::string kind;
    std::string query;
    bool ok;
    std::string output;
    std::string message;
  };
  // For these two kinds the regex argument is a plain query and is not compiled, as "(unbalanced"
  // shows. Finding nothing is a success with its own message, while a failing references command
  // becomes a tool failure. The order of the rows matters: runs 0 and 3 are inspected below.
  const Case cases[] = {
      {__LINE__, "tarrow_definition", "parse", true,
       "Search completed using fuzzy symbolic search for Tarrow definitions.\nNote: The search "
       "pattern \"parse\" was used for fuzzy matching of symbol names.\n\nFound 1 symbols match "
       "query 'parse':\n  fn @lib.parse (src/lib.trw:1:1)\n",
       "Search completed using fuzzy symbolic search for Tarrow definitions."},
      {__LINE__, "tarrow_definition", "fail-2", true,
       "No matching symbols found for query 'fail-2'\n",
       "No matching symbols found for query 'fail-2'"},
      {__LINE__, "tarrow_definition", "(unbalanced", true,
       "Search completed using fuzzy symbolic search for Tarrow definitions.\nNote: The search "
       "pattern \"(unbalanced\" was used for fuzzy matching of symbol names.\n\nFound 1 symbols "
       "match query '(unbalanced':\n  fn @lib.(unbalanced (src/lib.trw:1:1)\n",
       "Search completed using fuzzy symbolic search for Tarrow definitions."},
      {__LINE__, "tarrow_references", "parse", true,
       "Search completed using Tarrow IDE find-references tool.\nQuery: \"parse\"\nWorking "
       "directory: " +
           mod + "\n\nsrc/lib.trw:3:5: parse\n",
       "Search completed using Tarrow IDE find-references tool."},
      {__LINE__, "tarrow_references", "empty", true, "No references found for query 'empty'",
       "No references found for query 'empty'"},
      {__LINE__, "tarrow_references", "fail-1", false, "",
       "Error performing Tarrow analysis for 'fail-1': vorn ide find-references failed with exit "
       "code 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The query is encoded as JSON to keep any special characters intact. The two badly typed
    // options show that these kinds pay no attention to the settings of the regex search.
    const ToolOutcome got =
        search(R"({"path":"mod","regex":)" + core::json::write(Json(c.query)) + R"(,"kind":")" +
               c.kind + R"(","context_lines":"ignored","respect_gitignore":7})");
    EXPECT_EQ(got.ok, c.ok);
    if (!c.ok) {
      EXPECT_EQ(got.text, c.message);
      EXPECT_EQ(got.json, core::json::write(Json::array({"ToolFailure", c.message})));
      continue;
    }
    const std::string kind =
        c.kind == "tarrow_definition" ? "TarrowDefinition" : "TarrowReferences";
    EXPECT_EQ(got.json,
              core::json::write(Json::array({"TarrowToolResult", Json{{"kind", kind},
                                                                      {"query", c.query},
                                                                      {"path", "mod"},
                                                                      {"working_directory", mod},
                                                                      {"output", c.output},
                                                                      {"message", c.message}}})));
    // The text repeats the message, query and directory as a header before the full output, so
    // wording found in both appears twice.
    EXPECT_EQ(got.text, c.message + "\nQuery: \"" + c.query + "\"\nWorking directory: " + mod +
                            "\n\n" + c.output);
  }
  const std::vector<tavik_testing::FakeToolchainRun> runs = tavik_testing::fake_toolchain_runs();
  // One run per row: each query starts the toolchain exactly once, including the failing ones.
  ASSERT_EQ(runs.size(), 6u);
  EXPECT_EQ(runs[0].argv,
            (std::vector<std::string>{"vorn", "ide", "goto-definition", "-query", "parse"}));
  EXPECT_EQ(runs[3].argv,
            (std::vector<std::string>{"vorn", "ide", "find-references", "-query", "parse"}));
  for (const tavik_testing::FakeToolchainRun& run : runs) {
    // The command must run in the directory that was asked for, not in the tool's working
    // directory, and without the two API key variables in its environment.
    EXPECT_EQ(run.cwd, mod);
    EXPECT_FALSE(run.has_variable("OPENAI_API_KEY"));
    EXPECT_FALSE(run.has_variable("OPENROUTER_API_KEY"));
  }
}

TEST_F(SearchFilesTest, ToolchainThatCannotBeStarted) {
  tree_.mkdir("mod");
  // An empty directory as the whole PATH makes the lookup of the command fail. The module
  // directory must exist, or the earlier directory check would answer instead.
  ScopedEnv path("PATH", tree_.mkdir("empty-bin"));
  const ToolOutcome got = search(R"({"path":"mod","regex":"q","kind":"tarrow_definition"})");
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text,
            "Error performing Tarrow analysis for 'q': OSError(\"@process.run(): No such file or "
            "directory\")");
}

// Checks the guide by its opening, its final newline and selected phrases, in no particular order,
// so that the rest can be reworded freely.
TEST(SearchFilesPrompt, AGuideOfItsOwnShape) {
  EXPECT_EQ(prompt.substr(0, 15), "# search_files\n");
  EXPECT_EQ(prompt.back(), '\n');
  for (const char* piece :
       {"## Purpose", "## When to Use", "## Important: Tarrow Definition Search",
        "## Parameters and Usage", "Critical: Tarrow Definition Search Query Format",
        "## Example Usage Scenarios", "the preferred approach for finding Tarrow symbols",
        "fn @pkg.function", "impl Trait for Type with method", "NOT a regex pattern!",
        "<pkg-queries> <name-query>",
        "Found 1 symbols match query 'Array::length':", "(try|catch|error|Error)"}) {
    EXPECT_NE(prompt.find(piece), std::string_view::npos) << piece;
  }
  // The guide leaves out the references kind although the tool accepts it, so adding it to the
  // text has to be a deliberate change here too.
  EXPECT_EQ(prompt.find("tarrow_references"), std::string_view::npos);
}

}  // namespace
}  // namespace tavik::tools::search_files
