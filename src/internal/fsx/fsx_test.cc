/*
 * Checks the file operations on a real directory tree: most tests run a coroutine to its end with
 * `run_loop` and then look at the outcome through plain system calls or the standard library.
 * Failures are compared as a pair of errno and text, in which 0 and "no error" mean that nothing
 * was raised. The working directory, TMPDIR and the effective user belong to the whole process, so
 * the tests that change them put them back. Tables of cases carry their source line, which tells
 * the rows apart when one fails.
 */
#include "internal/fsx/fsx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "async/internal/event_loop/event_loop.h"
#include "async/os_error/os_error.h"
#include "async/timeout_error.h"
#include "async/with_timeout.h"
#include "core/utf8.h"
#include "internal/errno/errno.h"
#include "internal/fsx/file_read.h"
#include "internal/fsx/regular_file.h"
#include "internal/fsx/stat.h"
#include "internal/fsx/temporary_directory.h"
#include "testing/fifo/fifo.h"
#include "testing/file_size_limit/file_size_limit.h"
#include "testing/runtime/loop_check.h"
#include "testing/runtime/os_error_of.h"
#include "testing/temp_tree/temp_tree.h"

namespace tavik::internal::fsx {
namespace {

using async::OSError;
using tavik_testing::run_loop;

// Every test gets its own `tree_`, and names are taken relative to it. `put` and `contents` go
// through the tree and not through the code under test, so that a write is not judged by the
// reader that belongs to it.
class FsxTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return tree_.path(name); }
  void put(const std::string& name, const std::string& bytes) const { tree_.write(name, bytes); }
  std::string contents(const std::string& name) const { return tree_.read(name); }
  int mode_of(const std::string& name) const {
    // `lstat` looks at the entry itself, so the name of a link would give the link's mode and not
    // that of its target.
    struct ::stat st {};
    EXPECT_EQ(::lstat(path(name).c_str(), &st), 0) << name;
    return st.st_mode & 0777;
  }

  tavik_testing::TempTree tree_{"fsx_test"};
  // Initialised from `tree_`, so it has to stay declared after it.
  const std::string dir_ = tree_.path();
};

using tavik_testing::os_error_of;

// The three bytes of the byte-order mark must come back as part of the text, an empty file is an
// empty text and no error, and the byte 0xFF, which UTF-8 never uses, makes the decoding raise.
TEST_F(FsxTest, ReadFile) {
  put("text", "\xEF\xBB\xBFh\xC3\xA9llo");
  put("empty", "");
  put("bad", "a\xFF");
  std::string text, empty;
  bool malformed = false;
  run_loop([&]() -> Async<void> {
    text = co_await read_file(path("text"));
    empty = co_await read_file(path("empty"));
    try {
      co_await read_file(path("bad"));
    } catch (const core::utf8::Malformed&) {
      malformed = true;
    }
  });
  EXPECT_EQ(text, "\xEF\xBB\xBFh\xC3\xA9llo");
  EXPECT_EQ(empty, "");
  EXPECT_TRUE(malformed);
  const std::string missing = path("missing");
  // The path is quoted inside a message that is quoted itself, which is why its quotes arrive
  // escaped.
  EXPECT_EQ(os_error_of([&]() -> Async<void> { co_await read_file(missing); }),
            std::make_pair(ENOENT, "OSError(\"@fs.open(): \\\"" + missing +
                                       "\\\": No such file or directory\")"));
}

TEST_F(FsxTest, WriteFileReplacesContents) {
  // Longer than the text that replaces it, so bytes left over from the old contents would show.
  put("old", "a much longer earlier text");
  run_loop([&]() -> Async<void> {
    co_await write_to_file(path("old"), "new");
    co_await write_to_file(path("fresh"), "h\xC3\xA9");
    // The explicit length keeps the zero byte, at which a plain literal would end; 0xFF shows that
    // bytes are written without a UTF-8 check.
    co_await write_bytes_to_file(path("bytes"), async::io::Bytes(std::string("\0\xFF", 2)));
  });
  EXPECT_EQ(contents("old"), "new");
  EXPECT_EQ(contents("fresh"), "h\xC3\xA9");
  EXPECT_EQ(contents("bytes"), std::string("\0\xFF", 2));
  // Write permission for group and others is left out on both sides; the remaining bits must be
  // exactly those of 0644.
  EXPECT_EQ(mode_of("fresh") & ~0022, 0644 & ~0022);
  const std::string into_missing = path("nodir/file");
  // The missing directory is not made, and the error names the file that was asked for, not a
  // temporary one.
  EXPECT_EQ(os_error_of([&]() -> Async<void> { co_await write_to_file(into_missing, "x"); }),
            std::make_pair(ENOENT, "OSError(\"@fs.open(): \\\"" + into_missing +
                                       "\\\": No such file or directory\")"));
}

// The names in a directory, sorted.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // The system lists in no fixed order; sorted, a whole listing can be compared at once. Hidden
  // names are in it too, so a temporary file left behind would show.
  std::sort(names.begin(), names.end());
  return names;
}

// Tells the two ways of writing apart: a write in place keeps the inode, while a rename over the
// file brings in the inode of the temporary.
ino_t inode_of(const std::string& path) {
  struct ::stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// The mode must survive although the contents arrive in a new file. Mode 0444 works as well,
// because renaming over a file asks for write permission on the directory and not on the file.
TEST_F(FsxTest, WriteFileKeepsTheModeAndLeavesNoTemporary) {
  struct Case {
    // Handed to `SCOPED_TRACE`, so that a failure inside the loop names the row it belongs to.
    int line;
    int mode;
  };
  const Case cases[] = {{__LINE__, 0600}, {__LINE__, 0755}, {__LINE__, 0640}, {__LINE__, 0444}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    put("file", "old contents");
    ::chmod(path("file").c_str(), c.mode);
    run_loop([&]() -> Async<void> { co_await write_to_file(path("file"), "new"); });
    EXPECT_EQ(contents("file"), "new");
    EXPECT_EQ(mode_of("file"), c.mode);
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"file"}));
    // The next round needs a new file: an ordinary user could not open one left with mode 0444 for
    // writing.
    std::filesystem::remove(path("file"));
  }
}

// A write through links must change the file at their end and leave the links standing; a rename
// over the path as given would put a regular file in the link's place.
TEST_F(FsxTest, WriteFileFollowsLinksToTheFileTheyName) {
  std::filesystem::create_directory(path("sub"));
  put("real", "old");
  ::chmod(path("real").c_str(), 0700);
  std::filesystem::create_symlink("../real", path("sub/relative"));
  // Two steps: "chain" leads to "sub/relative", whose "../real" counts from "sub" and so means
  // "real" at the top.
  std::filesystem::create_symlink(path("sub/relative"), path("chain"));
  // The target does not exist yet, so the write has to create "new_target" and not replace the
  // link.
  std::filesystem::create_symlink("new_target", path("dangling"));
  std::filesystem::create_symlink("nodir/file", path("into_missing"));
  // ".." in a link counts from where the link really is, not from the path that reached it.
  std::filesystem::create_directories(path("sub/deep"));
  std::filesystem::create_directory_symlink("sub/deep", path("to_deep"));
  // "to_deep/up" is really "sub/deep/up", so its target is "sub/beside_deep". Working on the text
  // of the path alone would give "beside_deep" at the top, which the listing at the end would
  // show.
  std::filesystem::create_symlink("../beside_deep", path("sub/deep/up"));
  run_loop([&]() -> Async<void> {
    co_await write_to_file(path("chain"), "through two links");
    co_await write_to_file(path("dangling"), "made");
    co_await write_to_file(path("to_deep/up"), "up");
  });
  EXPECT_EQ(contents("sub/beside_deep"), "up");
  EXPECT_EQ(contents("real"), "through two links");
  EXPECT_EQ(mode_of("real"), 0700);
  EXPECT_TRUE(std::filesystem::is_symlink(path("chain")));
  EXPECT_TRUE(std::filesystem::is_symlink(path("sub/relative")));
  EXPECT_TRUE(std::filesystem::is_symlink(path("dangling")));
  EXPECT_EQ(contents("new_target"), "made");
  EXPECT_EQ(mode_of("new_target") & ~0022, 0644 & ~0022);
  // The error names the file the link leads to.
  const std::string target = path("nodir/file");
  EXPECT_EQ(
      os_error_of([&]() -> Async<void> { co_await write_to_file(path("into_missing"), "x"); }),
      std::make_pair(ENOENT,
                     "OSError(\"@fs.open(): \\\"" + target + "\\\": No such file or directory\")"));
  // Besides the absence of temporaries, this shows that "nodir" was not created for the failed
  // write.
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"chain", "dangling", "into_missing",
                                                      "new_target", "real", "sub", "to_deep"}));
  EXPECT_EQ(names_in(path("sub")), (std::vector<std::string>{"beside_deep", "deep", "relative"}));
}

TEST_F(FsxTest, AFailedWriteLeavesTheOldFileWhole) {
  put("file", "old contents");
  // Past this size a write fails with EFBIG, as on a full disk.
  const int status = tavik_testing::run_with_file_size_limit(1000, [&]() {
    // 5000 bytes do not fit under the limit of 1000, so it is the temporary file that fails to
    // fill; the old one has not been touched by then.
    const auto got = os_error_of(
        [&]() -> Async<void> { co_await write_to_file(path("file"), std::string(5000, 'x')); });
    // The verdict leaves the limited run as a number, 0 for the expected error and 1 for anything
    // else, and is checked outside.
    return got == std::make_pair(EFBIG,
                                 std::string("OSError(\"@fs.File::write(): File too large\")"))
               ? 0
               : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(contents("file"), "old contents");
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"file"}));
}

// A directory without write permission takes no temporary file, so the default
// `InPlace::KeepingOldContents` leads to a write into the file itself, which its mode 0666 allows
// to any user.
TEST_F(FsxTest, WriteFileInPlaceWhereTheDirectoryTakesNoNewFile) {
  put("file", "old contents");
  ::chmod(path("file").c_str(), 0666);
  const ino_t before = inode_of(path("file"));
  ::chmod(dir_.c_str(), 0555);
  // Permissions do not bind the superuser: the write is made as somebody else.
  const bool as_root = ::geteuid() == 0;
  if (as_root) ASSERT_EQ(::seteuid(65534), 0);
  const auto got =
      os_error_of([&]() -> Async<void> { co_await write_to_file(path("file"), "new"); });
  // The superuser's rights come back before the directory's mode is restored, since only the owner
  // or the superuser may change it.
  if (as_root) ASSERT_EQ(::seteuid(0), 0);
  ::chmod(dir_.c_str(), 0700);
  EXPECT_EQ(got, std::make_pair(0, std::string("no error")));
  EXPECT_EQ(contents("file"), "new");
  // The same inode proves that the file was written in place and not replaced.
  EXPECT_EQ(inode_of(path("file")), before);
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"file"}));
}

// Permissions do not bind the superuser: a write that must meet them is made as somebody else.
class AsSomebodyElse {
 public:
  AsSomebodyElse() : as_root_(::geteuid() == 0) {
    // The fatal assertions of GoogleTest return from the function and cannot be used in a
    // constructor or destructor, so a failed switch ends the process.
    if (as_root_ && ::seteuid(65534) != 0) std::abort();
  }
  // `seteuid` leaves the saved user id alone, which is what allows the superuser's rights to be
  // taken back here.
  ~AsSomebodyElse() {
    if (as_root_ && ::seteuid(0) != 0) std::abort();
  }

 private:
  // Remembers whether the user was switched; without the superuser's rights at the start, both
  // ends do nothing.
  bool as_root_;
};

// The write in place gets as far as the limit and then fails, when the old contents are no longer
// whole. They are only 12 bytes long, well under the 1000 allowed, so they can be put back into
// the same file.
TEST_F(FsxTest, AFailedWriteInPlacePutsTheOldContentsBack) {
  put("file", "old contents");
  ::chmod(path("file").c_str(), 0666);
  const ino_t before = inode_of(path("file"));
  ::chmod(dir_.c_str(), 0555);
  // Past this size a write fails with EFBIG, as on a full disk: the new contents are cut.
  const int status = tavik_testing::run_with_file_size_limit(1000, [&]() {
    // Lives until this body returns, so the whole write, including the putting back, meets the
    // permissions as another user.
    AsSomebodyElse nobody;
    const auto got = os_error_of(
        [&]() -> Async<void> { co_await write_to_file(path("file"), std::string(5000, 'x')); });
    return got == std::make_pair(EFBIG,
                                 std::string("OSError(\"@fs.File::write(): File too large\")"))
               ? 0
               : 1;
  });
  ::chmod(dir_.c_str(), 0700);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(contents("file"), "old contents");
  EXPECT_EQ(inode_of(path("file")), before);
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"file"}));
}

// The same closed directory as in the tests of writing in place, but with `InPlace::Never` the
// failure to make the temporary is raised and the file stays untouched, although its mode 0666
// would allow the write.
TEST_F(FsxTest, NeverInPlaceRaisesWhyTheFileCouldNotBeReplacedAndLeavesIt) {
  put("file", "old contents");
  ::chmod(path("file").c_str(), 0666);
  const ino_t before = inode_of(path("file"));
  ::chmod(dir_.c_str(), 0555);
  std::pair<int, std::string> got;
  {
    // The inner block ends the switch of user before the directory's mode is changed back, which
    // the other user would not be allowed to do.
    AsSomebodyElse nobody;
    got = os_error_of(
        [&]() -> Async<void> { co_await write_to_file(path("file"), "new", InPlace::Never); });
  }
  ::chmod(dir_.c_str(), 0700);
  // The permission missing is that for a new file in the directory, yet the error names the file
  // that was to be written.
  EXPECT_EQ(got, std::make_pair(EACCES, "OSError(\"@fs.open(): \\\"" + path("file") +
                                            "\\\": Permission denied\")"));
  EXPECT_EQ(contents("file"), "old contents");
  EXPECT_EQ(inode_of(path("file")), before);
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"file"}));
  // Where the directory takes the temporary, nothing changes.
  run_loop([&]() -> Async<void> { co_await write_to_file(path("file"), "new", InPlace::Never); });
  EXPECT_EQ(contents("file"), "new");
}

// A new file belongs to whoever creates it, here the superuser, so a replacement has to take over
// the user and the group of the old one.
TEST_F(FsxTest, WriteFileKeepsTheOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file to somebody else";
  put("file", "old");
  ASSERT_EQ(::chown(path("file").c_str(), 65534, 65534), 0);
  run_loop([&]() -> Async<void> { co_await write_to_file(path("file"), "new"); });
  struct ::stat st {};
  ASSERT_EQ(::stat(path("file").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(contents("file"), "new");
}

// A FIFO, a socket or a device in a file's place is neither read nor written, and nothing
// waits for a FIFO's other end: each is refused at once, and left as it was.
TEST_F(FsxTest, WholeFileReadsAndWritesRefuseWhatIsNotARegularFile) {
  tavik_testing::Fifos fifos({path("fifo")});
  // The kind that counts is that of the link's target, so the link is refused like the FIFO
  // itself.
  std::filesystem::create_symlink(path("fifo"), path("to_fifo"));
  struct Case {
    int line;
    std::string path;
  };
  const Case cases[] = {
      {__LINE__, path("fifo")},
      {__LINE__, path("to_fifo")},
      {__LINE__, "/dev/null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // One text for each attempt, "done" where nothing was raised, so three equal refusals also
    // show that none of the attempts got through.
    std::vector<std::string> refusals;
    run_loop([&]() -> Async<void> {
      auto refused = [&](Async<void> attempt) -> Async<void> {
        try {
          co_await std::move(attempt);
          refusals.push_back("done");
        } catch (const NotRegularFile& e) {
          refusals.push_back(e.to_string());
        }
      };
      // The wrapper drops the text that `read_file` returns, because `refused` takes an
      // `Async<void>`. The path goes in as a parameter, which the coroutine's own frame holds,
      // unlike a capture.
      co_await refused([](std::string p) -> Async<void> {
        co_await read_file(p);
      }(c.path));
      co_await refused(write_to_file(c.path, "never"));
      co_await refused([](std::string p) -> Async<void> {
        FileRead file = co_await FileRead::create(p);
        file.close();
      }(c.path));
    });
    // The error names the path as it was given: for "to_fifo" that is the link, not the FIFO
    // behind it.
    EXPECT_EQ(refusals, std::vector<std::string>(3, "Not a regular file: " + c.path));
  }
  struct ::stat st {};
  // `lstat` looks at the entry itself, so a regular file renamed over the FIFO would be noticed.
  ASSERT_EQ(::lstat(path("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"fifo", "to_fifo"}));
}

// A FIFO that someone reads is still no file to write: the write in place refuses it too.
TEST_F(FsxTest, AWriteRefusesAFifoWithAReader) {
  tavik_testing::Fifos fifos({path("fifo")});
  // Without O_NONBLOCK this open would wait for a writer. With a reader in place, a nonblocking
  // open for writing succeeds where it would otherwise fail with ENXIO, so the refusal has to come
  // from the kind of the file.
  const int reader = ::open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::string refusal;
  run_loop([&]() -> Async<void> {
    try {
      co_await write_to_file(path("fifo"), "never");
    } catch (const NotRegularFile& e) {
      refusal = e.to_string();
    }
  });
  char byte = 0;
  // A result of 0 means that nothing was written and that no writer is left; with a writer still
  // holding the FIFO open, this nonblocking read would give -1.
  EXPECT_EQ(::read(reader, &byte, 1), 0);
  ::close(reader);
  EXPECT_EQ(refusal, "Not a regular file: " + path("fifo"));
  const NotRegularFile error("/w/p");
  EXPECT_EQ(error.qualified_name(), "tarrowlang/tavik/internal/fsx.NotRegularFile.NotRegularFile");
  EXPECT_EQ(error.to_json().dump(), R"(["NotRegularFile","/w/p"])");
}

TEST_F(FsxTest, ExistsKindAndLinks) {
  put("file", "x");
  std::filesystem::create_directory(path("dir"));
  std::filesystem::create_directory_symlink(path("dir"), path("to_dir"));
  std::filesystem::create_symlink(path("file"), path("to_file"));
  // The link itself is there but its target is not, and since links are followed it counts as
  // absent.
  std::filesystem::create_symlink(path("gone"), path("dangling"));
  struct Case {
    int line;
    std::string name;
    bool exists, is_file;
  };
  const Case cases[] = {
      {__LINE__, "file", true, true},       {__LINE__, "dir", true, false},
      {__LINE__, "to_dir", true, false},    {__LINE__, "to_file", true, true},
      {__LINE__, "dangling", false, false}, {__LINE__, "missing", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Both start as the opposite of what is expected, so a call that left them alone could not
    // pass.
    bool present = !c.exists, is_file = !c.is_file;
    run_loop([&]() -> Async<void> {
      present = co_await exists(path(c.name));
      is_file = co_await exists_as_file(path(c.name));
    });
    EXPECT_EQ(present, c.exists);
    EXPECT_EQ(is_file, c.is_file);
  }
  FileKind of_link = FileKind::Unknown;
  std::string canonical;
  run_loop([&]() -> Async<void> {
    of_link = co_await kind(path("to_dir"));
    // The system goes through the link to "dir" and from there to its parent, the test's
    // directory, where "file" lies.
    canonical = co_await resolve(path("to_dir/../file"));
  });
  EXPECT_EQ(of_link, FileKind::Directory);
  // Compared with the canonical form, because the test's directory may itself be reached through a
  // link.
  EXPECT_EQ(canonical, std::filesystem::canonical(path("file")).string());
}

// The names have 1, 1, 2, 2, 3 and 7 code units, and code units decide only between equals: "a"
// before "b", "aa" before "ln". By code units alone ".hidden" would come first. The link is
// reported as a link, although it leads to a directory.
TEST_F(FsxTest, ListDirectoryOrdersByLengthThenCodeUnits) {
  for (const char* name : {"b", "aa", ".hidden", "a"}) put(name, "");
  std::filesystem::create_directory(path("sub"));
  std::filesystem::create_directory_symlink(path("sub"), path("ln"));
  std::vector<DirectoryEntry> entries;
  run_loop([&]() -> Async<void> { entries = co_await list_directory(dir_); });
  const std::vector<DirectoryEntry> want = {
      {path("a"), "a", FileKind::Regular},       {path("b"), "b", FileKind::Regular},
      {path("aa"), "aa", FileKind::Regular},     {path("ln"), "ln", FileKind::SymLink},
      {path("sub"), "sub", FileKind::Directory}, {path(".hidden"), ".hidden", FileKind::Regular},
  };
  EXPECT_EQ(entries, want);
}

// A name that is not UTF-8 fails the strict listing; the decodable one leaves it out and counts
// it, in the same order and with the same failures otherwise.
TEST_F(FsxTest, ListDecodableEntriesLeavesOutNamesThatAreNotUtf8) {
  // The byte 0xFF never occurs in UTF-8 and 0xE9 would need further bytes after it, so two of the
  // four names are undecodable. Creating them takes a file system that accepts names as plain
  // bytes.
  for (const char* name : {"b", "\xFF", "caf\xE9", "a"}) put(name, "");
  bool malformed = false;
  Listing listing;
  run_loop([&]() -> Async<void> {
    try {
      co_await list_directory(dir_);
    } catch (const core::utf8::Malformed&) {
      malformed = true;
    }
    listing = co_await list_decodable_entries(dir_);
  });
  EXPECT_TRUE(malformed);
  EXPECT_EQ(listing.entries, (std::vector<DirectoryEntry>{{path("a"), "a", FileKind::Regular},
                                                          {path("b"), "b", FileKind::Regular}}));
  EXPECT_EQ(listing.undecodable, 2u);
  const std::string missing = path("missing");
  // Leaving out names does not soften other failures: a directory that cannot be opened raises as
  // in the strict listing.
  EXPECT_EQ(os_error_of([&]() -> Async<void> { co_await list_decodable_entries(missing); }),
            std::make_pair(ENOENT, "OSError(\"@fs.opendir(): \\\"" + missing +
                                       "\\\": No such file or directory\")"));
}

// The agent directory, made where it is missing, keeps git out of it; one that was there is left
// as it was.
TEST_F(FsxTest, AnAgentDirectoryMadeKeepsGitOut) {
  // The `git status` further down needs a repository; where git is not installed the test stops
  // here.
  ASSERT_EQ(std::system(("git -C '" + dir_ + "' init -q").c_str()), 0);
  std::filesystem::create_directory(path("old"));
  // An agent directory without a ".gitignore", which must still have none after the call.
  std::filesystem::create_directories(path("old/.vornagent/todos"));
  std::string jobs, again, old;
  run_loop([&]() -> Async<void> {
    // Two components below a missing agent directory: one call makes ".vornagent", "jobs" and "1".
    jobs = co_await make_agent_directory(dir_, "jobs/1");
    again = co_await make_agent_directory(dir_, "conversations");
    old = co_await make_agent_directory(path("old"), "conversations");
  });
  EXPECT_EQ(jobs, path(".vornagent/jobs/1"));
  EXPECT_TRUE(std::filesystem::is_directory(jobs));
  EXPECT_TRUE(std::filesystem::is_directory(again));
  EXPECT_EQ(tree_.read(".vornagent/.gitignore"), "*\n");
  EXPECT_FALSE(std::filesystem::exists(path("old/.vornagent/.gitignore")));
  // git sees nothing of what lies in it.
  put(".vornagent/jobs/1/stdout", "output");
  // In this form git prints a line for each changed or untracked path, so no output means that all
  // of it is ignored. The ".gitignore" is ignored too, because "*" also matches its own name.
  FILE* status = ::popen(
      ("git -C '" + dir_ + "' status --porcelain --untracked-files=all .vornagent").c_str(), "r");
  char buffer[256];
  const std::size_t n = std::fread(buffer, 1, sizeof buffer, status);
  ::pclose(status);
  EXPECT_EQ(std::string(buffer, n), "");
}

// Joined with ".", a name stays as it is, "x" and not "./x", so path and name are equal.
TEST_F(FsxTest, ListDirectoryOfDotGivesBareNames) {
  put("x", "");
  const std::string saved = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  std::vector<DirectoryEntry> entries;
  run_loop([&]() -> Async<void> { entries = co_await list_directory("."); });
  // Put back before the check, since the working directory is shared by the whole process.
  std::filesystem::current_path(saved);
  EXPECT_EQ(entries, (std::vector<DirectoryEntry>{{"x", "x", FileKind::Regular}}));
}

TEST_F(FsxTest, ListDirectoryFailures) {
  put("file", "");
  const std::string missing = path("missing");
  EXPECT_EQ(os_error_of([&]() -> Async<void> { co_await list_directory(missing); }),
            std::make_pair(ENOENT, "OSError(\"@fs.opendir(): \\\"" + missing +
                                       "\\\": No such file or directory\")"));
  // Starts with an entry in it, so an empty result can only come from the listing.
  std::vector<DirectoryEntry> empty = {{"x", "x", FileKind::Unknown}};
  std::filesystem::create_directory(path("empty"));
  run_loop([&]() -> Async<void> { empty = co_await list_directory(path("empty")); });
  EXPECT_TRUE(empty.empty());
}

// The last row parts UTF-16 order from byte order. In UTF-8 the first bytes are 0xF0 and 0xEF,
// which would put U+FF61 first, while in code units 0xD83D is the smaller one.
TEST(TextOrder, ShorterFirstThenCodeUnits) {
  struct Case {
    int line;
    std::string a, b;
    int sign;
  };
  const Case cases[] = {
      {__LINE__, "b", "aa", -1},
      {__LINE__, "ab", "aa", 1},
      {__LINE__, "abc", "abc", 0},
      // U+FF61 is one code unit, U+1F600 two: length decides first.
      {__LINE__, "\xEF\xBD\xA1", "\xF0\x9F\x98\x80", -1},
      // Two code units each: the surrogate 0xD83D sorts below 0xFF61.
      {__LINE__, "\xF0\x9F\x98\x80",
       "\xEF\xBD\xA1"
       "a",
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const int got = compare_text(c.a, c.b);
    // Only the sign is promised, so the result is brought to -1, 0 or 1 first: 5 becomes 1 - 0,
    // and -5 becomes 0 - 1.
    EXPECT_EQ((got > 0) - (got < 0), c.sign);
  }
}

// With "a" present, "a/b" has to be made before "a/b/c". The second call finds the path and makes
// nothing, and the empty path and "." must return without an error.
TEST_F(FsxTest, MakeDirectoryCreatesMissingAncestorsOutermostFirst) {
  std::filesystem::create_directory(path("a"));
  const std::string saved = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  run_loop([&]() -> Async<void> {
    co_await make_directory("a/b/c");
    co_await make_directory("a/b/c");
    co_await make_directory("");
    co_await make_directory(".");
  });
  std::filesystem::current_path(saved);
  EXPECT_TRUE(std::filesystem::is_directory(path("a/b/c")));
  EXPECT_EQ(mode_of("a/b") & ~0022, 0755 & ~0022);
  EXPECT_EQ(mode_of("a/b/c") & ~0022, 0755 & ~0022);
}

TEST_F(FsxTest, MakeDirectoryFailures) {
  put("file", "");
  // An existing path is left alone whatever it is.
  EXPECT_EQ(os_error_of([&]() -> Async<void> { co_await make_directory(path("file")); }),
            std::make_pair(0, std::string("no error")));
  // A regular file stands where a directory is needed, so the existence test already fails with
  // ENOTDIR. Only ENOENT counts as absent, which is why the error comes from `exists` and not from
  // `mkdir`.
  const std::string below = path("file/sub");
  EXPECT_EQ(
      os_error_of([&]() -> Async<void> { co_await make_directory(below); }),
      std::make_pair(ENOTDIR, "OSError(\"@fs.exists(): \\\"" + below + "\\\": Not a directory\")"));
  // Without `recursive` the missing "x" is not made, so `mkdir` fails on "x/y" itself; `exist_ok`
  // forgives EEXIST and nothing else.
  const std::string deep = path("x/y");
  EXPECT_EQ(os_error_of([&]() -> Async<void> {
              co_await make_directory(deep, /*recursive=*/false, /*exist_ok=*/true);
            }),
            std::make_pair(ENOENT, "OSError(\"@fs.mkdir(): \\\"" + deep +
                                       "\\\": No such file or directory\")"));
}

// Points TMPDIR at the test's directory while it lives.
class TmpdirAt {
 public:
  explicit TmpdirAt(const std::string& dir) {
    // Copied into a string, because a later `setenv` may overwrite what the pointer from `getenv`
    // refers to.
    if (const char* old = ::getenv("TMPDIR")) saved_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TmpdirAt() {
    if (saved_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", saved_.c_str(), 1);
    }
  }

 private:
  // Empty when TMPDIR was unset or held nothing; the destructor leaves it unset in both cases.
  std::string saved_;
};

TEST_F(FsxTest, TemporaryDirectoryIsRemovedAfterAValue) {
  TmpdirAt tmp(dir_);
  std::string seen;
  int value = 0;
  run_loop([&]() -> Async<void> {
    // The result of the body comes back through the call, and the directory is gone by the time
    // the caller has it.
    value = co_await with_temporary_directory("job-XXXXXXX", [&](std::string d) -> Async<int> {
      seen = d;
      co_await make_directory(d + "/sub/deeper");
      co_await write_to_file(d + "/sub/deeper/f", "x");
      co_await async::fs::write_file(d + "/top", "y", {.create = 0644});
      // The link leads nowhere, so the removal has to take away the link itself and must not
      // depend on its target.
      std::filesystem::create_symlink(path("outside"), d + "/link");
      co_return 7;
    });
  });
  EXPECT_EQ(value, 7);
  EXPECT_EQ(seen.rfind(dir_ + "/job-", 0), 0u) << seen;
  // The 12 are the slash, the four characters of "job-" and the seven that stand in place of the
  // X's.
  EXPECT_EQ(seen.size(), dir_.size() + 12);
  EXPECT_TRUE(names_in(dir_).empty());
}

// The body's own error must reach the caller as it was thrown, with the directory removed on the
// way.
TEST_F(FsxTest, TemporaryDirectoryIsRemovedAfterAFailure) {
  TmpdirAt tmp(dir_);
  std::string failure;
  run_loop([&]() -> Async<void> {
    try {
      co_await with_temporary_directory("t-XXXXXXX", [&](std::string d) -> Async<void> {
        co_await write_to_file(d + "/f", "x");
        throw core::Failure("body failed");
      });
    } catch (const core::Failure& e) {
      failure = e.message();
    }
  });
  EXPECT_EQ(failure, "body failed");
  EXPECT_TRUE(names_in(dir_).empty());
}

TEST_F(FsxTest, TemporaryDirectoryIsRemovedAfterCancellation) {
  TmpdirAt tmp(dir_);
  bool timed_out = false;
  run_loop([&]() -> Async<void> {
    try {
      // The sleep is far longer than the limit of 20, so the body is cancelled while it waits,
      // after it has put a file into the directory. The removal still has to run to its end during
      // the cancellation.
      co_await async::with_timeout(20, [&]() -> Async<void> {
        co_await with_temporary_directory("t-XXXXXXX", [&](std::string d) -> Async<void> {
          co_await write_to_file(d + "/f", "x");
          co_await async::internal::event_loop::sleep(600'000);
        });
      });
    } catch (const async::TimeoutError&) {
      timed_out = true;
    }
  });
  EXPECT_TRUE(timed_out);
  EXPECT_TRUE(names_in(dir_).empty());
}

// TMPDIR names a directory that does not exist, so the creation fails and the body never starts.
// The error is a plain `Errno` and not an `OSError`.
TEST_F(FsxTest, TemporaryDirectoryCreationFailureIsErrno) {
  TmpdirAt tmp(path("missing"));
  int number = 0;
  bool ran = false;
  run_loop([&]() -> Async<void> {
    try {
      co_await with_temporary_directory("t-XXXXXXX", [&](std::string) -> Async<void> {
        ran = true;
        co_return;
      });
    } catch (const errno_::Errno& e) {
      number = e.number();
    }
  });
  EXPECT_FALSE(ran);
  EXPECT_EQ(number, ENOENT);
  try {
    // `mkdtemp` needs a template that ends in X's, and this one has none, hence EINVAL.
    mkdtemp(path("bad-template"));
    ADD_FAILURE() << "no error";
  } catch (const errno_::Errno& e) {
    EXPECT_EQ(e.number(), EINVAL);
  }
}

TEST_F(FsxTest, StatReadsTimes) {
  put("f", "x");
  struct ::stat st {};
  ASSERT_EQ(::stat(path("f").c_str(), &st), 0);
  const Stat got = stat(path("f"));
  // Only whole seconds are compared; the nanoseconds of `st_mtim` take no part.
  EXPECT_EQ(got.mtime(), st.st_mtim.tv_sec);
  try {
    stat(path("missing"));
    ADD_FAILURE() << "no error";
  } catch (const errno_::Errno& e) {
    EXPECT_EQ(e.number(), ENOENT);
  }
}

// Nothing is written to either file: "stdout" must lose its old contents by being opened, and
// "stderr" must come into being the same way.
TEST_F(FsxTest, FileReadCreatesOrEmpties) {
  put("stdout", "old contents");
  run_loop([&]() -> Async<void> {
    FileRead out = co_await FileRead::create(path("stdout"));
    out.close();
    FileRead err = co_await FileRead::create(path("stderr"));
    err.close();
  });
  EXPECT_EQ(contents("stdout"), "");
  EXPECT_TRUE(std::filesystem::exists(path("stderr")));
  EXPECT_EQ(mode_of("stderr") & ~0022, 0644 & ~0022);
}

}  // namespace
}  // namespace tavik::internal::fsx
