/*
 * Checks the directory calls against real files in a temporary tree, comparing results with plain
 * system calls or `std::filesystem` where the expected value depends on the machine. Each test
 * builds its tree synchronously, runs the calls inside `run_loop`, and checks the captured results
 * afterwards. Failures are compared as errno, message or both, since the context and quoted path
 * in the text are part of what callers see. Tests that don't concern order sort the names first;
 * those that do compare with a listing taken from the same unchanged directory.
 */
#include "async/fs/directory.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "async/internal/fd_util/file_kind.h"
#include "async/os_error/os_error.h"
#include "core/error.h"
#include "core/utf8.h"
#include "testing/runtime/loop_check.h"
#include "testing/runtime/os_error_of.h"
#include "testing/temp_tree/temp_tree.h"

namespace async::fs {
namespace {

using os_error::OSError;
using tavik_testing::run_loop;
using Names = std::vector<std::string>;

// Gives each test its own tree. Names passed to `path` and `touch` are relative to its root.
class DirectoryTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return tree_.path(name); }
  void touch(const std::string& name) const { tree_.write(name, "x"); }

  tavik_testing::TempTree tree_{"fs_directory_test"};
  // Members are initialized in declaration order, so this has to stay below `tree_`, which it
  // reads.
  const std::string dir_ = tree_.path();
};

using tavik_testing::os_error_of;

Names sorted(Names names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(DirectoryTest, Exists) {
  touch("file");
  // Both start as the opposite of the expected answer, so a result that is never assigned fails
  // the test.
  bool missing = true, present = false;
  run_loop([&]() -> Async<void> {
    missing = co_await exists(path("missing"));
    present = co_await exists(path("file"));
  });
  EXPECT_FALSE(missing);
  EXPECT_TRUE(present);
  // A path below a regular file fails with ENOTDIR rather than ENOENT, so `exists` has to raise
  // instead of answering false.
  std::string under = path("file") + "/below";
  EXPECT_EQ(
      os_error_of([&]() -> Async<void> { co_await exists(under); }),
      std::make_pair(ENOTDIR, "OSError(\"@fs.exists(): \\\"" + under + "\\\": Not a directory\")"));
}

TEST_F(DirectoryTest, ReadAllFilters) {
  struct Case {
    // The row's own source line, shown by SCOPED_TRACE to tell which case failed.
    int line;
    bool include_hidden, include_special;
    Names want;
  };
  // `want` is in byte order, where "." sorts before letters. The third row shows that
  // `include_special` alone adds nothing: "." and ".." pass the first check but are then dropped
  // as hidden names.
  const Case cases[] = {
      {__LINE__, false, false, {"a", "b"}},
      {__LINE__, true, false, {".hidden", "a", "b"}},
      {__LINE__, false, true, {"a", "b"}},
      {__LINE__, true, true, {".", "..", ".hidden", "a", "b"}},
  };
  touch("a");
  touch(".hidden");
  std::filesystem::create_directory(path("b"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Names got;
    run_loop([&]() -> Async<void> {
      got = co_await readdir(dir_, c.include_hidden, c.include_special);
    });
    EXPECT_EQ(sorted(got), c.want);
  }
}

TEST_F(DirectoryTest, ReadNextGivesEveryEntryThenNone) {
  touch("only");
  Names got;
  run_loop([&]() -> Async<void> {
    Directory d = co_await opendir(dir_);
    while (auto name = co_await d.read_next()) got.push_back(*name);
    // The end is remembered in `at_end_`, so asking again gives none without another job.
    EXPECT_FALSE(co_await d.read_next());
    d.close();
  });
  EXPECT_EQ(sorted(got), (Names{".", "..", "only"}));
}

TEST_F(DirectoryTest, SortPutsShorterNamesFirst) {
  for (const char* name : {"bb", "a", "ccc", "ab", "b"}) touch(name);
  Names got;
  run_loop([&]() -> Async<void> { got = co_await readdir(dir_, false, false, true); });
  // Length decides before content: "b" precedes "ab", although plain string order would put it
  // after "bb".
  EXPECT_EQ(got, (Names{"a", "b", "ab", "bb", "ccc"}));
}

TEST_F(DirectoryTest, MalformedNameRaises) {
  touch("ok");
  // The byte 0xFF can't occur in UTF-8, so strict decoding has to reject this name.
  touch("bad\xff");
  bool malformed = false;
  run_loop([&]() -> Async<void> {
    try {
      co_await readdir(dir_, false, false);
    } catch (const core::utf8::Malformed&) {
      malformed = true;
    }
  });
  EXPECT_TRUE(malformed);
}

// The names as a plain readdir loop sees them, in the system's order.
Names plain_listing(const std::string& dir) {
  Names names;
  DIR* d = ::opendir(dir.c_str());
  while (dirent* e = ::readdir(d)) names.push_back(e->d_name);
  ::closedir(d);
  return names;
}

Names without_special(Names names) {
  std::erase_if(names, [](const std::string& n) { return n == "." || n == ".."; });
  return names;
}

// Enough entries to need many read-ahead batches of 256, so a name lost, repeated or reordered at
// a batch boundary shows up.
TEST_F(DirectoryTest, AFewThousandEntriesComeCompleteInTheSystemsOrder) {
  for (int i = 0; i < 3000; ++i) touch("entry" + std::to_string(i));
  for (int i = 0; i < 20; ++i) std::filesystem::create_directory(path("sub" + std::to_string(i)));
  std::filesystem::create_symlink("entry1", path("link"));
  const Names plain = plain_listing(dir_);
  Names all, stepwise, mixed;
  std::vector<Entry> entries;
  run_loop([&]() -> Async<void> {
    all = co_await readdir(dir_, true, true);
    Directory d = co_await opendir(dir_);
    while (auto name = co_await d.read_next()) stepwise.push_back(*name);
    d.close();
    Directory m = co_await opendir(dir_);
    // 300 single reads cross one batch boundary: 256 names from the first batch and 44 from the
    // second. That leaves 212 read ahead but not handed out.
    for (int i = 0; i < 300; ++i) mixed.push_back(*co_await m.read_next());
    // `read_all` has to give those 212 first and then fetch the remaining 2511 in one unlimited
    // job.
    for (std::string& name : co_await m.read_all(true, true)) mixed.push_back(std::move(name));
    EXPECT_TRUE((co_await m.read_all(true, true)).empty());
    m.close();
    entries = co_await read_entries(dir_, true, false);
  });
  // 3000 files, 20 directories, one link, and "." and "..".
  EXPECT_EQ(plain.size(), 3023u);
  EXPECT_EQ(all, plain);
  EXPECT_EQ(stepwise, plain);
  EXPECT_EQ(mixed, plain);
  Names entry_names;
  for (const Entry& e : entries) {
    entry_names.push_back(e.name);
    struct stat st;
    // `lstat`, not `stat`: "link" has to be reported as a link, not as the regular file it points
    // to.
    ASSERT_EQ(::lstat(path(e.name).c_str(), &st), 0);
    EXPECT_EQ(e.kind, internal::fd_util::file_kind_from_mode(st.st_mode)) << e.name;
    EXPECT_EQ(e.kind_error, 0);
  }
  EXPECT_EQ(entry_names, without_special(plain));
}

TEST_F(DirectoryTest, AMalformedNameLeavesTheNamesAfterItForTheNextCall) {
  for (int i = 0; i < 50; ++i) touch("n" + std::to_string(i));
  touch("bad\xff");
  const Names plain = without_special(plain_listing(dir_));
  // The + 1 leaves out the malformed name itself: `read_all` moves `next_` past a name before
  // decoding it, so the next call doesn't meet it again.
  Names after(std::find(plain.begin(), plain.end(), "bad\xff") + 1, plain.end());
  Names rest;
  bool malformed = false;
  run_loop([&]() -> Async<void> {
    Directory d = co_await opendir(dir_);
    try {
      // One job reads the whole directory before decoding starts. Names decoded before the bad one
      // go with the vector local to this call, while those after it stay in `ahead_`.
      co_await d.read_all(true, false);
    } catch (const core::utf8::Malformed&) {
      malformed = true;
    }
    // Served from what the failed call left behind; `at_end_` is already set, so no further job
    // runs.
    rest = co_await d.read_all(true, false);
    d.close();
  });
  EXPECT_TRUE(malformed);
  EXPECT_EQ(rest, after);
}

TEST_F(DirectoryTest, ReadEntriesFailures) {
  std::string missing = path("none");
  // `read_entries` reports a failed open under the opendir context, although its own job does the
  // opening.
  EXPECT_EQ(
      os_error_of([&]() -> Async<void> { co_await read_entries(missing, true, false); }).second,
      "OSError(\"@fs.opendir(): \\\"" + missing + "\\\": No such file or directory\")");
  touch("file");
  EXPECT_EQ(os_error_of([&]() -> Async<void> {
              co_await read_entries(path("file"), true, false);
            }).second,
            "OSError(\"@fs.opendir(): \\\"" + path("file") + "\\\": Not a directory\")");
}

TEST_F(DirectoryTest, OpendirOfAMissingDirectoryNamesThePath) {
  std::string missing = path("none");
  EXPECT_EQ(os_error_of([&]() -> Async<void> { co_await opendir(missing); }).second,
            "OSError(\"@fs.opendir(): \\\"" + missing + "\\\": No such file or directory\")");
  // `readdir` also opens the directory in its job, but names itself in the failure.
  EXPECT_EQ(os_error_of([&]() -> Async<void> { co_await readdir(missing, false, false); }).second,
            "OSError(\"@fs.readdir(): \\\"" + missing + "\\\": No such file or directory\")");
}

TEST_F(DirectoryTest, RecursiveRmdirRemovesTheTreeButNotLinkTargets) {
  std::string outside = path("outside");
  // If the walk went through the link, "kept" would be removed from here.
  std::filesystem::create_directories(outside + "/kept");
  std::string tree = path("tree");
  // The hidden names matter: a walk that skipped them would leave their parents non-empty, and the
  // final rmdir would fail.
  std::filesystem::create_directories(tree + "/a/b/.c");
  touch("tree/.hidden");
  touch("tree/a/file");
  touch("tree/a/b/.c/deep");
  // This link leads to a directory, so only a kind taken without following links sends it to
  // `remove` instead of into the recursion.
  std::filesystem::create_directory_symlink(outside, tree + "/a/link");
  run_loop([&]() -> Async<void> { co_await rmdir(tree, true); });
  EXPECT_FALSE(std::filesystem::exists(tree));
  EXPECT_TRUE(std::filesystem::exists(outside + "/kept"));
}

TEST_F(DirectoryTest, NonRecursiveRmdirOfAFullDirectoryFails) {
  std::filesystem::create_directory(path("full"));
  touch("full/x");
  std::string full = path("full");
  EXPECT_EQ(os_error_of([&]() -> Async<void> { co_await rmdir(full, false); }),
            std::make_pair(ENOTEMPTY,
                           "OSError(\"@fs.rmdir(): \\\"" + full + "\\\": Directory not empty\")"));
  EXPECT_TRUE(std::filesystem::exists(full + "/x"));
}

TEST_F(DirectoryTest, Kind) {
  struct Case {
    int line;
    std::string name;
    bool follow;
    FileKind want;
  };
  touch("file");
  std::filesystem::create_directory(path("dir"));
  std::filesystem::create_symlink(path("dir"), path("link"));
  ::mkfifo(path("fifo").c_str(), 0600);
  // "link" appears twice: the same path is a SymLink when looked at itself and a Directory when
  // followed.
  const Case cases[] = {
      {__LINE__, "file", false, FileKind::Regular}, {__LINE__, "dir", true, FileKind::Directory},
      {__LINE__, "link", false, FileKind::SymLink}, {__LINE__, "link", true, FileKind::Directory},
      {__LINE__, "fifo", true, FileKind::Pipe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FileKind got = FileKind::Unknown;
    run_loop([&]() -> Async<void> { got = co_await kind(path(c.name), c.follow); });
    EXPECT_EQ(got, c.want);
  }
  // With its target absent, the link still has a kind of its own, but following it fails with
  // ENOENT, which `exists` turns into false.
  std::filesystem::create_symlink(path("gone"), path("dangling"));
  std::string dangling = path("dangling");
  EXPECT_EQ(os_error_of([&]() -> Async<void> { co_await kind(dangling, true); }).first, ENOENT);
  FileKind link_kind = FileKind::Unknown;
  bool dangling_exists = true;
  run_loop([&]() -> Async<void> {
    link_kind = co_await kind(dangling, false);
    dangling_exists = co_await exists(dangling);
  });
  EXPECT_EQ(link_kind, FileKind::SymLink);
  EXPECT_FALSE(dangling_exists);
}

TEST_F(DirectoryTest, MkdirAndRealpath) {
  std::string made = path("made");
  std::string resolved;
  run_loop([&]() -> Async<void> {
    co_await mkdir(made, 0755);
    co_await mkdir(made + "/inner", 0755);
    std::filesystem::create_directory_symlink(made + "/inner", path("via"));
    // Links are resolved before ".." applies: "via" becomes made/inner, ".." leads to made, and
    // "inner" goes back down. Cancelling "via/.." as text would look for "inner" in the tree's
    // root, where there is none.
    resolved = co_await realpath(path("via") + "/../inner/.");
  });
  // Compared with the canonical form because the temporary directory's own path may contain links.
  EXPECT_EQ(resolved, std::filesystem::canonical(made + "/inner").string());
  EXPECT_EQ(os_error_of([&]() -> Async<void> { co_await mkdir(made, 0755); }),
            std::make_pair(EEXIST, "OSError(\"@fs.mkdir(): \\\"" + made + "\\\": File exists\")"));
  std::string missing = path("missing/x");
  EXPECT_EQ(os_error_of([&]() -> Async<void> { co_await realpath(missing); }).second,
            "OSError(\"@fs.realpath(): \\\"" + missing + "\\\": No such file or directory\")");
}

}  // namespace
}  // namespace async::fs
