#include "internal/git/git.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "async/os_error/os_error.h"
#include "core/strconv.h"
#include "internal/git/ignore_checker.h"
#include "internal/spawn/completed_process.h"
#include "internal/spawn/run.h"
#include "testing/runtime/loop_check.h"
#include "testing/temp_tree/scoped_env.h"
#include "testing/temp_tree/temp_tree.h"

namespace tavik::internal::git {
namespace {

using tavik_testing::run_loop;
using tavik_testing::ScopedEnv;
using tavik_testing::TempTree;
using Paths = std::vector<std::string>;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

// The real git, wherever PATH has it.
std::string real_git() {
  std::stringstream path(std::getenv("PATH"));
  for (std::string dir; std::getline(path, dir, ':');) {
    const std::string candidate = dir + "/git";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "git";
}

class Git : public ::testing::Test {
 protected:
  std::string diff(const std::string& a, const std::string& b, bool line_numbers) {
    std::string out;
    run_loop([&]() -> Async<void> { out = co_await generate_git_diff(a, b, line_numbers); });
    return out;
  }
  // The checker's answers to each list of paths in turn, and how many git processes it used.
  std::pair<std::vector<std::vector<IgnoreAnswer>>, int> ask(std::vector<Paths> lists,
                                                             std::string cwd) {
    std::vector<std::vector<IgnoreAnswer>> answers;
    int started = 0;
    run_loop([&]() -> Async<void> {
      co_await with_ignore_checker(cwd, [&](IgnoreChecker& checker) -> Async<void> {
        for (const Paths& paths : lists) answers.push_back(co_await checker.check(paths));
        started = checker.processes_started();
      });
    });
    return {answers, started};
  }
  Paths check(Paths paths, std::optional<std::string> cwd) {
    Paths out;
    run_loop([&]() -> Async<void> { out = co_await check_ignore(paths, cwd); });
    return out;
  }
  // A directory holding a git that records its environment before it hands over to the real
  // one, to be put first on PATH. The test's own environment holds the model keys, so their
  // absence from the record is the runner's doing.
  std::string recording_git() {
    for (const std::string& name : spawn::kModelKeyVariables) {
      EXPECT_NE(std::getenv(name.c_str()), nullptr) << name;
    }
    const std::string bin = tree_.mkdir("bin");
    tree_.write("bin/git", "#!/bin/sh\nenv >> '" + tree_.path("env.txt") + "'\nexec '" +
                               real_git() + "' \"$@\"\n");
    ::chmod(tree_.path("bin/git").c_str(), 0755);
    return bin;
  }
  // The recorded environments hold PATH and no model key.
  void expect_no_model_keys_recorded() {
    const std::string env = tree_.read("env.txt");
    EXPECT_NE(env.find("\nPATH="), std::string::npos);
    for (const std::string& name : spawn::kModelKeyVariables) {
      EXPECT_EQ(env.find(name), std::string::npos) << name;
    }
  }
  // A repository ignoring "*.log" and "-dash".
  std::string repository() {
    const std::string repo = tree_.mkdir("repo");
    EXPECT_EQ(std::system(("git -C '" + repo + "' init -q").c_str()), 0);
    tree_.write("repo/.gitignore", "*.log\n-dash\n");
    return repo;
  }

  TempTree tree_{"git-test"};
  const std::string tmp_ = tree_.mkdir("tmp");
  ScopedEnv tmpdir_{"TMPDIR", tmp_};
};

TEST_F(Git, EqualTextsGiveNothing) {
  EXPECT_EQ(diff("a\nb\n", "a\nb\n", false), "");
  EXPECT_EQ(diff("", "", true), "");
  EXPECT_TRUE(std::filesystem::is_empty(tmp_));
}

TEST_F(Git, ADiffOfTheLastLineNamesBareFilesWithThreeLinesOfContext) {
  const std::string out = diff("1\n2\n3\n4\n5\n6\n", "1\n2\n3\n4\n5\nsix\n", false);
  const std::vector<std::string> lines = lines_of(out);
  ASSERT_GE(lines.size(), 9u) << out;
  EXPECT_EQ(lines[0], "diff --git original modified");
  EXPECT_EQ(lines[2], "--- original");
  EXPECT_EQ(lines[3], "+++ modified");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()),
            (std::vector<std::string>{"@@ -3,4 +3,4 @@", " 3", " 4", " 5", "-6", "+six"}));
  EXPECT_NE(out.back(), '\n');
  EXPECT_TRUE(std::filesystem::is_empty(tmp_));
}

TEST_F(Git, ANumberedDiffOfRealOutput) {
  const std::string out = diff("a\nb\nc", "a\nB\nc", true);
  const std::vector<std::string> lines = lines_of(out);
  ASSERT_EQ(lines.size(), 10u) << out;
  EXPECT_EQ(lines[4], "@@ -1,3 +1,3 @@");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end()),
            (std::vector<std::string>{"  1 1 │a", "- 2   │b", "+   2 │B", "  3 3 │c",
                                      "      \\ No newline at end of file"}))
      << out;
}

TEST(AddLineNumbers, Table) {
  struct Case {
    int line;
    std::vector<std::string> diff;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> head = {"diff --git original modified", "index 1..2 100644",
                                         "--- original", "+++ modified"};
  auto with_head = [&](std::vector<std::string> body) {
    std::vector<std::string> all = head;
    all.insert(all.end(), body.begin(), body.end());
    return all;
  };
  const Case cases[] = {
      // Width 2, from 11 and 12.
      {__LINE__, with_head({"@@ -8,3 +8,4 @@ fn main", " a", "+b", "-c", " d", " e"}),
       with_head({"@@ -8,3 +8,4 @@ fn main", "   8  8 │a", "+     9 │b", "-  9    │c", "  10 10 │d",
                  "  11 11 │e"})},
      // A remark inside the hunk and one right after its last line take the last kind.
      {__LINE__,
       with_head({"@@ -1,1 +1,1 @@", "-x", "\\ No newline at end of file", "+y",
                  "\\ No newline at end of file"}),
       with_head({"@@ -1,1 +1,1 @@", "- 1   │x", "-     \\ No newline at end of file", "+   1 │y",
                  "+     \\ No newline at end of file"})},
      // A remark before any numbered line has the kind " ".
      {__LINE__,
       {"@@ -1,1 +1,1 @@", "\\ remark", " a"},
       {"@@ -1,1 +1,1 @@", "      \\ remark", "  1 1 │a"}},
      // Empty lines and lines of another kind inside a hunk stay as they are.
      {__LINE__,
       {"@@ -1,2 +1,2 @@", "", "?", " a", " b", "after"},
       {"@@ -1,2 +1,2 @@", "", "?", "  1 1 │a", "  2 2 │b", "after"}},
      // Two hunks, each with its own width.
      {__LINE__,
       {"@@ -1,1 +1,1 @@", " a", "@@ -99,2 +99,2 @@", " b", " c"},
       {"@@ -1,1 +1,1 @@", "  1 1 │a", "@@ -99,2 +99,2 @@", "   99  99 │b", "  100 100 │c"}},
      // Short forms of a one-line range are not numbered.
      {__LINE__, with_head({"@@ -1 +1 @@", "-a", "+b"}), with_head({"@@ -1 +1 @@", "-a", "+b"})},
      {__LINE__, {"@@ -1,1 +1 @@", "-a", "+b"}, {"@@ -1,1 +1 @@", "-a", "+b"}},
      // Counts of zero: an added file.
      {__LINE__, {"@@ -0,0 +1,2 @@", "+a", "+b"}, {"@@ -0,0 +1,2 @@", "+   1 │a", "+   2 │b"}},
      // The largest header numbers do not wrap.
      {__LINE__,
       {"@@ -2147483647,2147483647 +1,1 @@", " a"},
       {"@@ -2147483647,2147483647 +1,1 @@", "  2147483647          1 │a"}},
      {__LINE__, {""}, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(add_line_number_to_diff(joined(c.diff)), joined(c.expected));
  }
}

TEST(AddLineNumbers, AHeaderNumberBeyond32BitsIsRefused) {
  for (const std::string header : {"@@ -2147483648,1 +1,1 @@", "@@ -1,1 +1,99999999999 @@"}) {
    SCOPED_TRACE(header);
    try {
      add_line_number_to_diff(header + "\n a");
      FAIL() << "no failure";
    } catch (const core::StrConvError& e) {
      EXPECT_EQ(e.message(), "value out of range");
    }
  }
}

TEST_F(Git, CheckIgnore) {
  const std::string repo = repository();
  tree_.mkdir("repo/sub");
  EXPECT_EQ(check({"a.log", "b.txt", "-dash", "c.log"}, repo), (Paths{"a.log", "-dash", "c.log"}));
  // Status 1: nothing is ignored, which is an answer and not a failure.
  EXPECT_EQ(check({"b.txt"}, repo), Paths{});
  EXPECT_EQ(check({}, repo), Paths{});
  EXPECT_EQ(check({"../x.log", "y.txt"}, tree_.path("repo/sub")), Paths{"../x.log"});
}

TEST_F(Git, CheckIgnoreOutsideARepositoryFails) {
  const std::string outside = tree_.mkdir("outside");
  int status = 0;
  run_loop([&]() -> Async<void> {
    try {
      co_await check_ignore({"a.log"}, outside);
    } catch (const spawn::Failed& e) {
      status = e.process().status;
    }
  });
  EXPECT_EQ(status, 128);
}

TEST_F(Git, CheckIgnoreOfALongPathList) {
  const std::string repo = repository();
  Paths paths, expected;
  for (int i = 0; i < 4000; ++i) {
    const std::string name = "dir/some-rather-long-file-name-number-" + std::to_string(i) +
                             (i % 3 == 0 ? ".log" : ".txt");
    paths.push_back(name);
    if (i % 3 == 0) expected.push_back(name);
  }
  std::size_t bytes = 0;
  for (const std::string& p : paths) bytes += p.size() + 1;
  ASSERT_GT(bytes, 2 * 64 * 1024) << "more than a pipe holds";
  EXPECT_EQ(check(paths, repo), expected);
}

TEST_F(Git, IsIgnored) {
  const std::string repo = repository();
  bool log = false, txt = true, quoted = true;
  run_loop([&]() -> Async<void> {
    log = co_await is_ignored("a.log", repo);
    txt = co_await is_ignored("a.txt", repo);
    // git would quote this one in its line form.
    quoted = co_await is_ignored("\xC3\xA9.log", repo);
  });
  EXPECT_TRUE(log);
  EXPECT_FALSE(txt);
  EXPECT_TRUE(quoted);
}

TEST_F(Git, GitSeesNoModelKeys) {
  const std::string repo = repository();
  const std::string bin = recording_git();
  {
    ScopedEnv path("PATH", bin + ":" + std::getenv("PATH"));
    EXPECT_EQ(check({"a.log"}, repo), Paths{"a.log"});
    EXPECT_NE(diff("a", "b", false), "");
  }
  expect_no_model_keys_recorded();
}

constexpr IgnoreAnswer kIgnored = IgnoreAnswer::Ignored;
constexpr IgnoreAnswer kNotIgnored = IgnoreAnswer::NotIgnored;
constexpr IgnoreAnswer kFailed = IgnoreAnswer::Failed;

// However many paths: git is started four times, for the top of the work tree, the index, and a
// check-ignore with the index and one without.
TEST_F(Git, CheckerAnswersEveryPathThroughAFewProcesses) {
  const std::string repo = repository();
  tree_.write("repo/.gitignore", "*.log\n!keep.log\nbuild/\ncaf\xC3\xA9.txt\n spaced\n");
  tree_.mkdir("repo/build");
  tree_.mkdir("repo/sub");
  const auto [answers, started] =
      ask({{repo + "/a.log", repo + "/keep.log", repo + "/b.txt", repo + "/caf\xC3\xA9.txt",
            repo + "/build", "sub/x.log", repo + "/line\nbreak.log", repo + "/ spaced"},
           {},
           {repo + "/c.log", "-dash"}},
          repo);
  EXPECT_EQ(answers,
            (std::vector<std::vector<IgnoreAnswer>>{{kIgnored, kNotIgnored, kNotIgnored, kIgnored,
                                                     kIgnored, kIgnored, kIgnored, kIgnored},
                                                    {},
                                                    {kIgnored, kNotIgnored}}));
  EXPECT_EQ(started, 4);
}

TEST_F(Git, CheckerBatchesLongListsOfPaths) {
  const std::string repo = repository();
  Paths paths;
  std::vector<IgnoreAnswer> expected;
  for (int i = 0; i < 3000; ++i) {
    const bool log = i % 3 == 0;
    paths.push_back(repo + "/some/rather-long-directory/file-" + std::to_string(i) +
                    (log ? ".log" : ".txt"));
    expected.push_back(log ? kIgnored : kNotIgnored);
  }
  const auto [answers, started] = ask({paths}, repo);
  EXPECT_EQ(answers, std::vector<std::vector<IgnoreAnswer>>{expected});
  EXPECT_EQ(started, 4);
}

// git gives up on a path outside the repository by exiting; the paths after it that are asked
// of git with its index (here one whose name holds a pattern character) go to a new process.
TEST_F(Git, CheckerGoesOnAfterAPathGitGivesUpOn) {
  const std::string repo = repository();
  const std::string outside = tree_.mkdir("outside");
  const auto [answers, started] = ask(
      {{repo + "/a.log", outside + "/x.log", repo + "/b?.log", repo + "/b.log", repo + "/b.txt"}},
      repo);
  EXPECT_EQ(answers, (std::vector<std::vector<IgnoreAnswer>>{
                         {kIgnored, kFailed, kIgnored, kIgnored, kNotIgnored}}));
  EXPECT_EQ(started, 5);
}

// The question for the top of the work tree fails, and check-ignore is started once.
TEST_F(Git, CheckerOutsideARepositoryRunsCheckIgnoreOnce) {
  const std::string outside = tree_.mkdir("outside");
  const auto [answers, started] = ask({{"a.log", "b.txt"}, {"c.log"}}, outside);
  EXPECT_EQ(answers, (std::vector<std::vector<IgnoreAnswer>>{{kFailed, kFailed}, {kFailed}}));
  EXPECT_EQ(started, 2);
}

TEST_F(Git, CheckerWithoutGit) {
  const std::string repo = repository();
  ScopedEnv path("PATH", tree_.mkdir("empty-bin"));
  const auto [answers, started] = ask({{"a.log"}, {"b.log"}}, repo);
  EXPECT_EQ(answers, (std::vector<std::vector<IgnoreAnswer>>{{kFailed}, {kFailed}}));
  EXPECT_EQ(started, 2);
}

TEST_F(Git, CheckerGitSeesNoModelKeys) {
  const std::string repo = repository();
  const std::string bin = recording_git();
  {
    ScopedEnv path("PATH", bin + ":" + std::getenv("PATH"));
    EXPECT_EQ(ask({{"a.log"}}, repo).first, std::vector<std::vector<IgnoreAnswer>>{{kIgnored}});
  }
  expect_no_model_keys_recorded();
}

TEST_F(Git, AGitThatCannotStartLeavesNoTemporaryDirectory) {
  ScopedEnv path("PATH", tree_.mkdir("empty-bin"));
  int errors = 0;
  run_loop([&]() -> Async<void> {
    try {
      co_await generate_git_diff("a", "b", false);
    } catch (const async::OSError&) {
      ++errors;
    }
  });
  EXPECT_EQ(errors, 1);
  EXPECT_TRUE(std::filesystem::is_empty(tmp_));
}

}  // namespace
}  // namespace tavik::internal::git
