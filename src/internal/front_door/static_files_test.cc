/*
 * Exercises the path rules, the cache and `read_file` against real files in a temporary tree. Most
 * cache tests use `Served`, whose `find` runs the event loop to completion on each call, so files
 * and clock change only between lookups; its `reads` count then tells an answer from memory from
 * one that went to the disk. The test of simultaneous requests builds its own `StaticFiles`, with
 * a reader that it can hold back.
 */
#include "internal/front_door/static_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/aqueue/queue.h"
#include "async/task_group.h"
#include "async/with_timeout.h"
#include "internal/fsx/regular_file.h"
#include "testing/fifo/fifo.h"
#include "testing/runtime/loop_check.h"
#include "testing/temp_tree/temp_tree.h"

namespace tavik::internal::front_door {
namespace {

using async::Async;
using tavik_testing::TempTree;

// A named array with static storage, because a string literal cannot be a template argument.
constexpr char kTestError[] = "test/front_door.HttpError.HttpError";
using TestError = NamedErrorAnswer<kTestError>;

TEST(ContainedTarget, BelowTheRootWithoutHiddenComponents) {
  struct Case {
    int line;
    std::string target;
    // The path below the root with the second slash refused, and with it skipped (none: the
    // unknown endpoint).
    std::optional<std::string> refused;
    std::optional<std::string> skipped;
  };
  // The two rules differ only for the targets that begin with "//"; an empty component further on,
  // as in "/a//b", is dropped under both.
  const Case cases[] = {
      {__LINE__, "/", "", ""},
      {__LINE__, "/app.js", "app.js", "app.js"},
      {__LINE__, "/sub/./page.html", "sub/page.html", "sub/page.html"},
      {__LINE__, "/a//b", "a/b", "a/b"},
      {__LINE__, "/a/../index.html", "index.html", "index.html"},
      {__LINE__, "/.git/../sub/file", "sub/file", "sub/file"},
      {__LINE__, "/a.b/c", "a.b/c", "a.b/c"},
      // Nothing is percent-decoded.
      {__LINE__, "/%2e%2e/x", "%2e%2e/x", "%2e%2e/x"},
      {__LINE__, "//sub/./page.html", std::nullopt, "sub/page.html"},
      {__LINE__, "//etc/hosts", std::nullopt, "etc/hosts"},
      {__LINE__, "/../secret.txt", std::nullopt, std::nullopt},
      {__LINE__, "/a/../../secret.txt", std::nullopt, std::nullopt},
      {__LINE__, "/.env", std::nullopt, std::nullopt},
      {__LINE__, "/.git/config", std::nullopt, std::nullopt},
      {__LINE__, "/sub/.hidden", std::nullopt, std::nullopt},
      {__LINE__, "/sub/../.env", std::nullopt, std::nullopt},
      {__LINE__, "/./.env", std::nullopt, std::nullopt},
      {__LINE__, "/.well-known/x", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(contained_target(c.target, SecondSlash::Refused), c.refused);
    EXPECT_EQ(contained_target(c.target, SecondSlash::Skipped), c.skipped);
  }
}

// A serve directory whose files are read through a counting reader, on a clock the test moves.
struct Served {
  // Declared before `files`, whose initializer uses it. The callbacks of `files` capture `this`,
  // so a `Served` must stay where it was built.
  TempTree tree{"static-files"};
  std::int64_t clock = 5'000;
  int reads = 0;
  StaticFiles files{tree.path("www"), SecondSlash::Refused,
                    [this](std::string path) -> Async<async::io::Bytes> {
                      // Counted before the read, so an attempt that throws counts as well.
                      ++reads;
                      co_return co_await read_file(raising<TestError>, std::move(path));
                    },
                    [this] {
                      return clock;
                    }};

  // `files` already exists when the directory is made; its constructor only stores the path, and
  // the root is resolved at each look.
  Served() { tree.mkdir("www"); }

  // What `find` gives for the path, as text ("-" for none).
  std::string find(const std::string& relative) {
    std::string text;
    tavik_testing::run_loop([&]() -> Async<void> {
      std::optional<StaticFiles::Found> found = co_await files.find(relative);
      text = found ? std::string(found->bytes.view()) : "-";
    });
    return text;
  }
};

TEST(StaticFiles, WhatWasReadIsServedFromMemoryForOneSecondThenLookedAtAgain) {
  Served s;
  s.tree.write("www/app.js", "one");
  EXPECT_EQ(s.find("app.js"), "one");
  EXPECT_EQ(s.reads, 1);
  s.tree.write("www/app.js", "two");
  // The clock is now 5999 and the look began at 5000: an age of 999 ms is still fresh, so the old
  // text is expected although the file has changed.
  s.clock += StaticFiles::kRecheckMs - 1;
  EXPECT_EQ(s.find("app.js"), "one");
  EXPECT_EQ(s.reads, 1);
  // At 6000 the age reaches 1000 ms, which is no longer fresh, and the file is read a second time.
  s.clock += 1;
  EXPECT_EQ(s.find("app.js"), "two");
  EXPECT_EQ(s.reads, 2);
  // The second counts from the look that found the bytes.
  s.clock += StaticFiles::kRecheckMs - 1;
  EXPECT_EQ(s.find("app.js"), "two");
  EXPECT_EQ(s.reads, 2);
}

TEST(StaticFiles, AFileGoneOrLeadingOutIsNoneOnceItsSecondHasPassed) {
  Served s;
  // Lies beside "www", not in it, so the link made below resolves to a path outside the root.
  s.tree.write("secret.txt", "secret");
  s.tree.write("www/a.txt", "a");
  s.tree.write("www/b.txt", "b");
  EXPECT_EQ(s.find("a.txt"), "a");
  EXPECT_EQ(s.find("b.txt"), "b");
  std::filesystem::remove(s.tree.path("www/a.txt"));
  std::filesystem::remove(s.tree.path("www/b.txt"));
  s.tree.symlink(s.tree.path("secret.txt"), "www/b.txt");
  // Without this step both names would still be answered from memory, whatever happened on the
  // disk.
  s.clock += StaticFiles::kRecheckMs;
  EXPECT_EQ(s.find("a.txt"), "-");
  EXPECT_EQ(s.find("b.txt"), "-");
  // Nothing found is kept: a file that comes is found at once.
  s.tree.write("www/a.txt", "back");
  EXPECT_EQ(s.find("a.txt"), "back");
}

TEST(StaticFiles, AFileOverTheKeptSizeIsReadForEachRequest) {
  Served s;
  s.tree.write("www/at.bin", std::string(StaticFiles::kKeptFileBytes, 'a'));
  s.tree.write("www/over.bin", std::string(StaticFiles::kKeptFileBytes + 1, 'b'));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(s.find("at.bin").size(), StaticFiles::kKeptFileBytes);
    EXPECT_EQ(s.find("over.bin").size(), StaticFiles::kKeptFileBytes + 1);
  }
  // The size limit is inclusive: "at.bin", at exactly 1 MiB, is read once and then kept, while
  // "over.bin", one byte larger, is read both times.
  EXPECT_EQ(s.reads, 3);
}

TEST(StaticFiles, AtMostTheKeptBytesAreKeptInAll) {
  Served s;
  // 16 MiB over 1 MiB gives 16 files that fit. The loops below run to `files` inclusive, so a
  // seventeenth, named "16", is one too many.
  const std::size_t files = StaticFiles::kKeptBytes / StaticFiles::kKeptFileBytes;
  for (std::size_t i = 0; i <= files; ++i) {
    s.tree.write("www/" + std::to_string(i), std::string(StaticFiles::kKeptFileBytes, 'x'));
  }
  for (std::size_t i = 0; i <= files; ++i) s.find(std::to_string(i));
  EXPECT_EQ(s.reads, static_cast<int>(files + 1));
  // The first ones fill what may be kept; the last one finds no room while they are fresh.
  for (std::size_t i = 0; i < files; ++i) s.find(std::to_string(i));
  EXPECT_EQ(s.reads, static_cast<int>(files + 1));
  s.find(std::to_string(files));
  // The eighteenth read: "16" was served earlier but not kept, so asking again goes back to the
  // disk.
  EXPECT_EQ(s.reads, static_cast<int>(files + 2));
  // Once they are no longer fresh, they make room for it.
  s.clock += StaticFiles::kRecheckMs;
  s.find(std::to_string(files));
  s.find(std::to_string(files));
  // Of the last two lookups only the first reads, making nineteen. Its look drops the sixteen
  // stale files and keeps "16", which the second then gets from memory.
  EXPECT_EQ(s.reads, static_cast<int>(files + 3));
}

TEST(StaticFiles, RequestsThatComeWhileAFileIsLookedAtWaitForThatLook) {
  TempTree tree("static-files");
  tree.write("www/app.js", "js");
  int reads = 0;
  // Holds the reader inside its first look until a value is put, so that the other requests can
  // arrive while that look is still running.
  async::Queue<bool> gate;
  StaticFiles files(tree.path("www"), SecondSlash::Refused,
                    [&](std::string path) -> Async<async::io::Bytes> {
                      ++reads;
                      co_await gate.get();
                      co_return co_await read_file(raising<TestError>, std::move(path));
                    });
  std::vector<std::string> got(3);
  tavik_testing::run_loop([&]() -> Async<void> {
    co_await async::with_task_group<void>([&](async::TaskGroup<void>& group) -> Async<void> {
      for (std::string& text : got) {
        // Capturing `text` by reference binds to the vector's element, so each task writes to its
        // own slot after the loop has moved on.
        group.spawn_bg([&]() -> Async<void> {
          std::optional<StaticFiles::Found> found = co_await files.find("app.js");
          text = found ? std::string(found->bytes.view()) : "-";
        });
      }
      // As many as there are requests: a look each would not wait for ever, only read thrice.
      group.spawn_bg([&]() -> Async<void> {
        for (std::size_t i = 0; i < got.size(); ++i) gate.put(true);
        co_return;
      });
      co_return;
    });
  });
  EXPECT_EQ(got, std::vector<std::string>(3, "js"));
  // One look took one value from the gate and served all three requests; the other two values stay
  // unused.
  EXPECT_EQ(reads, 1);
}

TEST(StaticFiles, WhatIsNoRegularFileIsRefusedWithoutWaitingOnIt) {
  Served s;
  s.tree.mkdir("www/dir");
  // A plain blocking open of a FIFO for reading waits until a writer comes, so a wait on it would
  // show here as a lookup that does not end.
  tavik_testing::Fifos fifos({s.tree.path("www/fifo")});
  for (const char* name : {"fifo", "dir"}) {
    SCOPED_TRACE(name);
    bool refused = false;
    tavik_testing::run_loop([&]() -> Async<void> {
      try {
        // The exception starts in `read_file` and passes through `look` and `find`, as neither of
        // them catches it.
        co_await s.files.find(name);
      } catch (const fsx::NotRegularFile&) {
        refused = true;
      }
    });
    EXPECT_TRUE(refused);
  }
}

TEST(StaticFiles, AFileGoneWhenOpenedIsTheExecutablesOwn404) {
  TempTree tree("static-files");
  std::optional<TestError> raised;
  tavik_testing::run_loop([&]() -> Async<void> {
    try {
      // Calls `read_file` directly, because through `find` a missing file already fails to resolve
      // and ends as none before the reader is reached.
      co_await read_file(raising<TestError>, tree.path("missing"));
    } catch (const TestError& e) {
      raised = e;
    }
  });
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->code(), 404);
  EXPECT_EQ(raised->reason(), "NotFound");
  EXPECT_EQ(raised->body(), "<h1>404 Not Found</h1>");
}

}  // namespace
}  // namespace tavik::internal::front_door
