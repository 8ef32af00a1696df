/*
 * Runs the file functions against real files, FIFOs and kernel-made files, and compares contents,
 * flags and error texts with what they should be. A test prepares its tree with plain blocking
 * calls, runs a coroutine through `run_loop`, and carries results out in locals captured by
 * reference, which are checked once the loop has returned. Checks inside a coroutine use the
 * EXPECT_ macros, because the ASSERT_ ones contain a plain `return`, which a coroutine cannot
 * have. Tables carry `__LINE__`, so that a failure points at its case.
 */
#include "async/fs/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "async/fs/directory.h"
#include "async/internal/coroutine/coroutine.h"
#include "async/os_error/os_error.h"
#include "testing/errors/async_error_text.h"
#include "testing/runtime/loop_check.h"
#include "testing/temp_tree/temp_tree.h"

namespace async::fs {
namespace {

using internal::coroutine::Cancelled;
using internal::coroutine::CoroutinePtr;
using os_error::OSError;
using tavik_testing::run_loop;

// gtest builds a new fixture for each test, so names such as "f" or "fifo" can recur without one
// test seeing another's files.
class FileTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return tree_.path(name); }
  void put(const std::string& name, const std::string& contents) const {
    tree_.write(name, contents);
  }
  std::string get(const std::string& name) const { return tree_.read(name); }

  tavik_testing::TempTree tree_{"fs_file_test"};
};

// The text of the error `body` raises inside a loop, or "ok".
template <class F>
std::string error_of(F body) {
  std::string text;
  run_loop([&]() -> Async<void> { text = co_await tavik_testing::async_error_text_of(body); });
  return text;
}

// The path's quotes appear escaped because the message holds a quoted path and is itself quoted
// inside `OSError("...")`.
TEST_F(FileTest, OpenWithoutCreateOfAMissingFileNamesThePath) {
  std::string missing = path("missing");
  EXPECT_EQ(
      error_of([&]() -> Async<void> { co_await open(missing, OpenMode::Read, SyncMode::NoSync); }),
      "OSError(\"@fs.open(): \\\"" + missing + "\\\": No such file or directory\")");
}

TEST_F(FileTest, OpenWithCreateMakesTheFile) {
  run_loop([&]() -> Async<void> {
    File f = co_await open(path("new"), OpenMode::Write, SyncMode::NoSync, {.create = 0600});
    co_await f.write("made");
    f.close();
  });
  EXPECT_EQ(get("new"), "made");
  struct stat st;
  ASSERT_EQ(::stat(path("new").c_str(), &st), 0);
  // The mask drops the file type bits. The process umask also applies to a created file, but a
  // common one such as 022 takes nothing from 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileTest, OpenFlagsComeFromTheModes) {
  struct Case {
    int line;
    OpenMode mode;
    SyncMode sync;
    OpenOptions options;
    int want;  // the bits of F_GETFL that must be set (access mode compared separately)
    int access;
  };
  const Case cases[] = {
      {__LINE__, OpenMode::Read, SyncMode::NoSync, {}, 0, O_RDONLY},
      {__LINE__, OpenMode::Write, SyncMode::Data, {}, O_DSYNC, O_WRONLY},
      {__LINE__, OpenMode::ReadWrite, SyncMode::Full, {}, O_SYNC, O_RDWR},
      {__LINE__, OpenMode::Write, SyncMode::NoSync, {.append = true}, O_APPEND, O_WRONLY},
  };
  // The file must exist beforehand: no case sets `create`, so a missing one would fail the open.
  put("f", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    int flags = 0;
    run_loop([&]() -> Async<void> {
      File f = co_await open(path("f"), c.mode, c.sync, c.options);
      flags = ::fcntl(f.fd(), F_GETFL);
      EXPECT_TRUE(::fcntl(f.fd(), F_GETFD) & FD_CLOEXEC);
      f.close();
    });
    // Extra flags are tolerated here, but the access mode needs equality: O_RDONLY is 0 on Linux,
    // so a bit test could not tell it from the others.
    EXPECT_EQ(flags & c.want, c.want);
    EXPECT_EQ(flags & O_ACCMODE, c.access);
  }
}

// `truncate` defaults to true, so `append` alone still empties the file and leaves "new". With
// both append and truncate off, writing starts at offset 0 and replaces three bytes: "old
// contents" becomes "new contents".
TEST_F(FileTest, WriteFileModes) {
  struct Case {
    int line;
    bool exists;
    WriteFileOptions options;
    std::string want;  // contents afterwards, or the error's errno name
  };
  const Case cases[] = {
      {__LINE__, true, {}, "new"},
      {__LINE__, false, {}, "ENOENT"},
      {__LINE__, false, {.create = 0644}, "new"},
      {__LINE__, true, {.append = true, .truncate = false}, "old contentsnew"},
      {__LINE__, true, {.append = true}, "new"},
      {__LINE__, true, {.sync = SyncMode::NoSync, .truncate = false}, "new contents"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Clears what the previous case left, or the cases that need a missing file would find one;
    // removing an absent path is no error.
    std::filesystem::remove(path("w"));
    if (c.exists) put("w", "old contents");
    int errnum = 0;
    run_loop([&]() -> Async<void> {
      try {
        co_await write_file(path("w"), "new", c.options);
      } catch (const OSError& e) {
        errnum = e.errnum();
      }
    });
    if (c.want == "ENOENT") {
      EXPECT_EQ(errnum, ENOENT);
      // The error alone is not enough: the failed open must not have created the file either.
      EXPECT_FALSE(std::filesystem::exists(path("w")));
    } else {
      EXPECT_EQ(errnum, 0);
      EXPECT_EQ(get("w"), c.want);
    }
  }
}

// The sizes take both ways of sizing the first read. For 1024 bytes the buffer is 1025, so the
// second read finds the end in the spare byte without growing it; for 0 bytes the read asks for a
// whole piece and gets nothing.
TEST_F(FileTest, ReadFileReturnsEveryByte) {
  struct Case {
    int line;
    std::size_t size;
    bool sync_timestamp;
  };
  // 64 KiB is the piece a whole-file read asks for when the size says nothing.
  const Case cases[] = {
      {__LINE__, 0, false},         {__LINE__, 1024, false},         {__LINE__, 3000, true},
      {__LINE__, 64 * 1024, false}, {__LINE__, 64 * 1024 + 1, true}, {__LINE__, 1 << 20, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string contents;
    // As 7 and 256 share no factor, the pattern runs through all 256 byte values, NUL included,
    // before it repeats.
    for (std::size_t i = 0; i < c.size; ++i) contents.push_back(static_cast<char>(i * 7 % 256));
    put("r", contents);
    // A non-empty start value keeps the empty-file case from passing when nothing was assigned.
    std::string got = "unread";
    run_loop([&]() -> Async<void> {
      io::Data data = co_await read_file(path("r"), c.sync_timestamp);
      got = data.to_bytes().str();
    });
    // EXPECT_EQ would print both strings on a mismatch, up to 1 MiB each.
    EXPECT_TRUE(got == contents);
  }
}

TEST_F(FileTest, ReadFileOfAFileThatReportsNoSizeReadsItAll) {
  // The kernel makes this up as it is read; its size says 0.
  std::string got;
  run_loop([&]() -> Async<void> { got = (co_await read_file("/proc/self/status")).text(); });
  EXPECT_NE(got.find("Name:"), std::string::npos);
  EXPECT_NE(got.find("VmRSS:"), std::string::npos);
}

// Opening a directory read-only succeeds, and since it is not a regular file the job hands its
// descriptor back. The failure then comes from the later read, so its text names the read and
// carries no path.
TEST_F(FileTest, ReadFileFailures) {
  std::filesystem::create_directory(path("dir"));
  struct Case {
    int line;
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {__LINE__, path("missing"),
       "OSError(\"@fs.open(): \\\"" + path("missing") + "\\\": No such file or directory\")"},
      {__LINE__, path("dir"), "OSError(\"@fs.File::read(): Is a directory\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(error_of([&]() -> Async<void> { co_await read_file(c.path); }), c.error);
  }
}

TEST_F(FileTest, ReadFileOfAFifoReadsWhatTheWriterWrote) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  // Opening one end of a FIFO blocks until the other is opened, so the writer needs its own
  // thread. Its close is what gives the reader an end of file. The FIFO is made first because a
  // failing ASSERT after this point would leave a joinable thread behind.
  std::thread writer([&] {
    int fd = ::open(path("fifo").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    EXPECT_EQ(::write(fd, "through the fifo", 16), 16);
    ::close(fd);
  });
  std::string got;
  run_loop([&]() -> Async<void> { got = (co_await read_file(path("fifo"))).text(); });
  writer.join();
  EXPECT_EQ(got, "through the fifo");
}

TEST_F(FileTest, ReadAllOfARegularFileKeepsWhatWasBuffered) {
  std::string contents;
  for (int i = 0; i < 200'000; ++i) contents.push_back(static_cast<char>('a' + i % 26));
  contents.insert(0, "head\n");
  put("big", contents);
  std::string head, rest;
  run_loop([&]() -> Async<void> {
    File f = co_await open(path("big"), OpenMode::Read, SyncMode::NoSync);
    // Finding the delimiter can pull bytes beyond "head\n" into the buffer; `read_all` must put
    // those before what it reads from the descriptor's position. The rest therefore starts at
    // offset 5.
    head = *co_await f.read_until("\n");
    rest = (co_await f.read_all()).to_bytes().str();
    // At the end of the file a further call yields empty data, not an error.
    EXPECT_EQ((co_await f.read_all()).to_bytes().str(), "");
    f.close();
  });
  EXPECT_EQ(head, "head");
  EXPECT_TRUE(rest == contents.substr(5));
}

TEST_F(FileTest, CancelledReadFileReleasesItsDescriptor) {
  put("big", std::string(4 << 20, 'x'));
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  // Opens the FIFO's other end once the read has started opening it, and writes nothing.
  std::thread writer([&] {
    int fd = ::open(path("fifo").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  });
  std::vector<std::string> outcomes;
  // run_loop checks that no descriptor is left open.
  run_loop([&]() -> Async<void> {
    for (const std::string& p : {path("big"), path("fifo")}) {
      CoroutinePtr reader =
          internal::coroutine::spawn([p]() -> Async<void> { co_await read_file(p); });
      reader->cancel();
      try {
        co_await reader->wait();
        outcomes.push_back("read");
      } catch (const Cancelled&) {
        outcomes.push_back("cancelled");
      }
    }
  });
  // The writer's open returns only once a reader has opened the FIFO, so this join would hang if
  // the cancelled read never got as far as its open.
  writer.join();
  EXPECT_EQ(outcomes, (std::vector<std::string>{"cancelled", "cancelled"}));
}

// Delimiters are consumed but not returned: after "second" is read by count, the next delimiter
// follows directly and gives "". The last piece, "third", comes back without a delimiter, and only
// then is the result absent.
TEST_F(FileTest, FileIsABufferedReader) {
  put("lines", "first\nsecond\r\nthird");
  std::vector<std::string> got;
  run_loop([&]() -> Async<void> {
    File f = co_await open(path("lines"), OpenMode::Read, SyncMode::NoSync);
    got.push_back(*co_await f.read_until("\n"));
    got.push_back((co_await f.read_exactly(6)).str());
    got.push_back(*co_await f.read_until("\r\n"));
    got.push_back(*co_await f.read_until("\n"));
    EXPECT_FALSE(co_await f.read_until("\n"));
    f.close();
  });
  EXPECT_EQ(got, (std::vector<std::string>{"first", "second", "", "third"}));
}

TEST_F(FileTest, CreateReplacesContents) {
  put("c", "long old contents");
  run_loop([&]() -> Async<void> {
    File f = co_await create(path("c"), 0644);
    // There is no `close` here: the destructor closes the file while the loop still runs. Without
    // truncation the result would be "shortold contents".
    co_await f.write_string("short");
  });
  EXPECT_EQ(get("c"), "short");
}

TEST_F(FileTest, FifoOpenedByPathWaitsOnTheLoop) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  std::string got;
  bool nonblocking = false;
  run_loop([&]() -> Async<void> {
    // On Linux, opening a FIFO for both reading and writing does not wait for a peer, so one
    // descriptor serves as both ends. The read must be by count, since this open write end means
    // no end of file would come.
    File f = co_await open(path("fifo"), OpenMode::ReadWrite, SyncMode::NoSync);
    EXPECT_EQ(f.handle().kind(), FileKind::Pipe);
    nonblocking = ::fcntl(f.fd(), F_GETFL) & O_NONBLOCK;
    co_await f.write("through");
    got = (co_await f.read_exactly(7)).str();
    f.close();
  });
  EXPECT_TRUE(nonblocking);
  EXPECT_EQ(got, "through");
}

TEST_F(FileTest, DevNullReadsNothingAndTakesEverything) {
  std::string got = "unset";
  run_loop([&]() -> Async<void> {
    co_await write_file("/dev/null", "discarded", {.sync = SyncMode::NoSync});
    got = (co_await read_file("/dev/null")).to_bytes().str();
  });
  EXPECT_EQ(got, "");
}

TEST_F(FileTest, ClosingTwiceAborts) {
  // Written before the death test, whose statement runs in a child process, so that the open there
  // succeeds and the second close is what aborts.
  put("f", "x");
  EXPECT_DEATH(
      {
        ::dup2(2, 1);  // the fatal line goes to standard output
        internal::event_loop::with_event_loop([&]() -> Async<void> {
          File f = co_await open(path("f"), OpenMode::Read, SyncMode::NoSync);
          f.close();
          f.close();
        });
      },
      "closing already closed fd");
}

}  // namespace
}  // namespace async::fs
