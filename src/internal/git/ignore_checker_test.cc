#include "internal/git/ignore_checker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "internal/git/git.h"
#include "internal/git/index_paths.h"
#include "internal/spawn/completed_process.h"
#include "testing/runtime/loop_check.h"
#include "testing/temp_tree/temp_tree.h"

namespace tavik::internal::git {
namespace {

using tavik_testing::run_loop;
using tavik_testing::TempTree;

void sh(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string answer_name(IgnoreAnswer a) {
  switch (a) {
    case IgnoreAnswer::NotIgnored:
      return "NotIgnored";
    case IgnoreAnswer::Ignored:
      return "Ignored";
    case IgnoreAnswer::Failed:
      return "Failed";
  }
  return "?";
}

// What `git check-ignore <path>` run by itself in `cwd` says.
IgnoreAnswer by_itself(const std::string& path, const std::string& cwd) {
  IgnoreAnswer answer = IgnoreAnswer::Failed;
  run_loop([&]() -> Async<void> {
    try {
      answer = co_await is_ignored(path, cwd) ? IgnoreAnswer::Ignored : IgnoreAnswer::NotIgnored;
    } catch (const spawn::Failed&) {
      answer = IgnoreAnswer::Failed;
    }
  });
  return answer;
}

struct Checked {
  std::vector<IgnoreAnswer> answers;
  std::size_t asked_with_index = 0;
};

// The checker's answers, the paths given in batches of `batch`.
Checked checked(const std::vector<std::string>& paths, const std::string& cwd,
                std::size_t batch = 7) {
  Checked out;
  run_loop([&]() -> Async<void> {
    co_await with_ignore_checker(cwd, [&](IgnoreChecker& checker) -> Async<void> {
      for (std::size_t from = 0; from < paths.size(); from += batch) {
        const std::vector<std::string> some(
            paths.begin() + static_cast<std::ptrdiff_t>(from),
            paths.begin() + static_cast<std::ptrdiff_t>(std::min(paths.size(), from + batch)));
        for (IgnoreAnswer a : co_await checker.check(some)) out.answers.push_back(a);
      }
      out.asked_with_index = checker.paths_asked_with_index();
    });
  });
  return out;
}

// A repository holding every kind of rule and path the walk of a search meets.
class IgnoreCheckerTest : public ::testing::Test {
 protected:
  IgnoreCheckerTest() {
    const std::string w = tree_.mkdir("w");
    sh("git -C '" + w + "' init -q");
    tree_.write("w/.gitignore",
                "*.log\n!keep.log\nbuild/\n*.tmp\n/rooted.txt\ndocs/*.md\nign/\n-dash\n");
    tree_.write("w/.git/info/exclude", "by-info.txt\n");
    // The user's global excludes come in through core.excludesFile; set here in the
    // repository's own configuration, since a test leaves the home directory alone.
    tree_.write("global-ignore", "*.global\n");
    sh("git -C '" + w + "' config core.excludesFile '" + tree_.path("global-ignore") + "'");
    for (const char* file : {"a.log",
                             "keep.log",
                             "b.txt",
                             "tracked.log",
                             "build/x.h",
                             "build/sub/y.h",
                             "out/build/z.h",
                             "lib/build",
                             "rooted.txt",
                             "sub/rooted.txt",
                             "docs/a.md",
                             "docs/deep/b.md",
                             "by-info.txt",
                             "x.global",
                             "sub/c.log",
                             "sub/local.txt",
                             "local.txt",
                             "sub/deeper/d.log",
                             "sub/deeper/e.txt",
                             "only-logs/1.log",
                             "only-logs/2.log",
                             "ign/t.txt",
                             "ign/u.txt",
                             "ign/inner/v.txt",
                             "ab.tmp",
                             "a?.tmp",
                             "c.tmp",
                             "spaced name.log",
                             "caf\xC3\xA9.log",
                             "line\nbreak.log",
                             "-dash",
                             "nested/n.txt",
                             "nested/n.log",
                             "nested/n.c",
                             "nested/sub/m.log",
                             "nested/kept.log",
                             "sm/s.log",
                             "sm/s.txt",
                             "real/r.log",
                             "real/r.txt"}) {
      tree_.write(std::string("w/") + file, "x\n");
    }
    // A nested .gitignore that negates the top one and adds a pattern of its own.
    tree_.write("w/sub/.gitignore", "!*.log\nlocal.txt\n");
    tree_.mkdir("w/empty");
    tree_.symlink("real", "w/link");
    // A repository inside the work tree (its rules are not the outer one's) with a file of its
    // own committed, and a submodule (a repository the outer one records as a gitlink).
    tree_.write("w/nested/.gitignore", "*.txt\n");
    sh("git -C '" + w + "/nested' init -q && git -C '" + w +
       "/nested' add kept.log .gitignore && git -C '" + w +
       "/nested' -c user.name=t -c user.email=t@t commit -qm n");
    sh("git -C '" + w + "/sm' init -q && git -C '" + w + "/sm' add . && git -C '" + w +
       "/sm' -c user.name=t -c user.email=t@t commit -qm s");
    // Tracked although ignored: a tracked file a pattern matches, a tracked file in an ignored
    // directory, and what a name with pattern characters would match.
    sh("git -C '" + w + "' add .gitignore b.txt sub real link && git -C '" + w +
       "' add -f tracked.log ign/t.txt ab.tmp && git -C '" + w +
       "' add sm 2>/dev/null && git -C '" + w + "' -c user.name=t -c user.email=t@t commit -qm w");
  }

  // Every path of the tree but those inside .git directories, absolute, in walk order, then
  // the paths a walk never meets but a checker may be asked about.
  std::vector<std::string> paths() const {
    const std::string w = tree_.path("w");
    std::vector<std::string> out;
    for (const char* rel : {"",
                            "/a.log",
                            "/keep.log",
                            "/b.txt",
                            "/tracked.log",
                            "/build",
                            "/build/x.h",
                            "/build/sub",
                            "/build/sub/y.h",
                            "/out",
                            "/out/build",
                            "/out/build/z.h",
                            "/lib",
                            "/lib/build",
                            "/rooted.txt",
                            "/sub",
                            "/sub/rooted.txt",
                            "/docs",
                            "/docs/a.md",
                            "/docs/deep",
                            "/docs/deep/b.md",
                            "/by-info.txt",
                            "/x.global",
                            "/sub/c.log",
                            "/sub/local.txt",
                            "/local.txt",
                            "/sub/.gitignore",
                            "/sub/deeper",
                            "/sub/deeper/d.log",
                            "/sub/deeper/e.txt",
                            "/only-logs",
                            "/only-logs/1.log",
                            "/only-logs/2.log",
                            "/ign",
                            "/ign/t.txt",
                            "/ign/u.txt",
                            "/ign/inner",
                            "/ign/inner/v.txt",
                            "/ab.tmp",
                            "/a?.tmp",
                            "/c.tmp",
                            "/spaced name.log",
                            "/caf\xC3\xA9.log",
                            "/line\nbreak.log",
                            "/-dash",
                            "/empty",
                            "/nested",
                            "/nested/n.txt",
                            "/nested/n.log",
                            "/nested/n.c",
                            "/nested/sub",
                            "/nested/sub/m.log",
                            "/nested/kept.log",
                            "/nested/.gitignore",
                            "/sm",
                            "/sm/s.log",
                            "/sm/s.txt",
                            "/real",
                            "/real/r.log",
                            "/link",
                            "/link/r.log",
                            "/link/r.txt",
                            "/.gitignore",
                            "/no/such/file.log"}) {
      out.push_back(w + rel);
    }
    out.push_back(tree_.path("outside.log"));
    out.push_back(tree_.path("w"));
    return out;
  }

  TempTree tree_{"ignore-checker"};
};

void expect_same_as_by_itself(const std::vector<std::string>& paths, const std::string& cwd,
                              const Checked& got) {
  ASSERT_EQ(got.answers.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(answer_name(got.answers[i]), answer_name(by_itself(paths[i], cwd)));
  }
}

TEST_F(IgnoreCheckerTest, AnswersAsCheckIgnoreOfEachPathByItself) {
  const std::vector<std::string> all = paths();
  const Checked got = checked(all, tree_.path("w"));
  expect_same_as_by_itself(all, tree_.path("w"), got);
  // Only what the fast answers cannot vouch for is asked of git with its index: the first fast
  // answer (checked against it), the name with a pattern character, the first path of the
  // submodule, the two beyond the link, the path outside and the top itself, asked twice.
  EXPECT_EQ(got.asked_with_index, 8u);
}

// A working directory below the top: paths relative to it, absolute ones elsewhere in the work
// tree, and paths that go up out of it.
TEST_F(IgnoreCheckerTest, FromADirectoryBelowTheTop) {
  const std::string cwd = tree_.path("w/sub");
  std::vector<std::string> asked = {"c.log",    "local.txt",   "deeper",  "deeper/d.log",
                                    "../a.log", "../keep.log", "./c.log", "rooted.txt",
                                    "-dash",    ":c.log"};
  for (const std::string& p : paths()) asked.push_back(p);
  const Checked got = checked(asked, cwd, 5);
  expect_same_as_by_itself(asked, cwd, got);
}

// A walk that starts beyond a symbolic link: git fails on every path, so the first fast answer
// differs and every path is left to git.
TEST_F(IgnoreCheckerTest, AWalkBeyondALink) {
  const std::string w = tree_.path("w");
  const std::vector<std::string> asked = {w + "/link/r.txt", w + "/link/r.log", w + "/b.txt"};
  const Checked got = checked(asked, w);
  expect_same_as_by_itself(asked, w, got);
  EXPECT_EQ(got.asked_with_index, 4u);
}

// A .gitignore that the work tree lacks but the index holds (a sparse checkout) is read by
// git from the index; only git with its index can answer then.
TEST_F(IgnoreCheckerTest, AGitignoreOnlyTheIndexHolds) {
  const std::string w = tree_.path("w");
  tree_.write("w/sparse/.gitignore", "*.txt\n");
  sh("git -C '" + w + "' add sparse/.gitignore && git -C '" + w +
     "' update-index --skip-worktree sparse/.gitignore && rm '" + w + "/sparse/.gitignore'");
  tree_.write("w/sparse/s.txt", "x\n");
  const std::vector<std::string> asked = {w + "/sparse/s.txt", w + "/b.txt", w + "/a.log"};
  const Checked got = checked(asked, w);
  expect_same_as_by_itself(asked, w, got);
  EXPECT_EQ(got.answers[0], IgnoreAnswer::Ignored);
  EXPECT_EQ(got.asked_with_index, 3u);
}

// Records of `git ls-files -z -s -t`, each ended by a NUL.
std::string records(std::initializer_list<std::string_view> each) {
  std::string out;
  for (std::string_view r : each) {
    out += r;
    out += '\0';
  }
  return out;
}

TEST(IndexPaths, TrackedEntriesDirectoriesAndSubmodules) {
  const std::string listing =
      records({"H 100644 e69de29bb2d1d6434b8b29ae775ad8c2e48c5391 0\ta-b",
               "H 100644 e69de29bb2d1d6434b8b29ae775ad8c2e48c5391 0\ta/x/y.h",
               "M 100644 e69de29bb2d1d6434b8b29ae775ad8c2e48c5391 1\tc.txt",
               "M 100644 e69de29bb2d1d6434b8b29ae775ad8c2e48c5391 2\tc.txt",
               "H 160000 e69de29bb2d1d6434b8b29ae775ad8c2e48c5391 0\tsm",
               "S 100644 e69de29bb2d1d6434b8b29ae775ad8c2e48c5391 0\ts/f"});
  const std::optional<IndexPaths> index = IndexPaths::parse(listing);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->size(), 5u);
  struct Case {
    int line;
    std::string rel;
    bool tracked;
    std::optional<std::string> submodule;
  };
  const Case cases[] = {
      {__LINE__, "a", true, std::nullopt},       {__LINE__, "a/x", true, std::nullopt},
      {__LINE__, "a/x/y.h", true, std::nullopt}, {__LINE__, "a/x/y", false, std::nullopt},
      {__LINE__, "a-b", true, std::nullopt},     {__LINE__, "a-", false, std::nullopt},
      {__LINE__, "c.txt", true, std::nullopt},   {__LINE__, "sm", true, std::nullopt},
      {__LINE__, "sm/a/b", false, "sm"},         {__LINE__, "smx/a", false, std::nullopt},
      {__LINE__, "s/f", true, std::nullopt},     {__LINE__, "b", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(index->tracked(c.rel), c.tracked);
    EXPECT_EQ(index->submodule_of(c.rel), c.submodule);
  }
  EXPECT_FALSE(index->has_skipped_gitignore());
  const std::optional<IndexPaths> sparse =
      IndexPaths::parse(records({"S 100644 0 0\td/.gitignore"}));
  ASSERT_TRUE(sparse);
  EXPECT_TRUE(sparse->has_skipped_gitignore());
  // No tab, no end, no space after the tag, an empty record.
  for (const std::string& bad : {records({"H 100644 0 0 a"}), std::string("H 100644 0 0\ta"),
                                 records({"H100644 0 0\ta"}), records({""})}) {
    EXPECT_FALSE(IndexPaths::parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace tavik::internal::git
