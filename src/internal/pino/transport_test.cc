/*
 * Drives each kind of transport, directly or through a logger, and then looks at what arrived:
 * captured standard output, a pipe, a queue, a vector filled by a callback, or a file in a
 * temporary directory. Console lines pass through a writer thread, so it is flushed before
 * descriptor 1 is put back and the text compared. The tests parse logged lines as JSON and check
 * chosen fields, since the head holds the current process and time. Expected errors are caught
 * inside the loop and compared as text after it.
 */
#include "internal/pino/transport.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "async/cancelled.h"
#include "async/internal/event_loop/event_loop.h"
#include "async/os_error/os_error.h"
#include "async/task_group.h"
#include "async/try_await.h"
#include "async/with_timeout.h"
#include "internal/pino/console_writer.h"
#include "internal/pino/logger.h"
#include "testing/runtime/loop_check.h"

namespace tavik::internal::pino {
namespace {

using json = nlohmann::ordered_json;
using tavik_testing::run_to_end;

// Sends standard output into a temporary file while it lives; text() reads what came.
class CapturedStdout {
 public:
  // Flushes stdio first, so that text buffered earlier still goes to the old target. The old
  // descriptor 1 is kept in saved_ for restore().
  CapturedStdout() {
    std::fflush(stdout);
    // mkstemp writes the chosen name over the X characters, so this has to be a writable array.
    char tmpl[] = "/tmp/pino_stdout.XXXXXX";
    const int fd = ::mkstemp(tmpl);
    EXPECT_GE(fd, 0);
    path_ = tmpl;
    saved_ = ::dup(1);
    ::dup2(fd, 1);
    ::close(fd);
  }
  ~CapturedStdout() {
    restore();
    std::remove(path_.c_str());
  }
  std::string text() {
    restore();
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  // Runs from text() and again from the destructor; a saved_ of -1 makes the later call return at
  // once. The console writer and stdio are flushed while descriptor 1 is still the temporary file,
  // otherwise late lines would go to the real output and be missing from the text.
  void restore() {
    if (saved_ < 0) return;
    flush_console();
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

TEST(Transport, ConsolePrintsOneCompactLinePerRecord) {
  CapturedStdout out;
  EXPECT_TRUE(std::holds_alternative<Transport::Console>(Transport::console()->variant()));
  const Logger log = logger("daemon", Transport::console());
  run_to_end(log.info("first", {{"n", 1}, {"list", {1, 2}}}));
  run_to_end(log.error("second \"quoted\"\nline"));
  const std::string text = out.text();
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  // The second message holds a newline; written raw it would make three lines, so two show that it
  // was escaped.
  ASSERT_EQ(lines.size(), 2u) << text;
  EXPECT_EQ(text.back(), '\n');
  const json first = json::parse(lines[0]);
  EXPECT_EQ(first["msg"], "first");
  // Parsing keeps the key order, so writing the value again gives the same text if the line was
  // already compact.
  EXPECT_EQ(lines[0], record_text(first));
  EXPECT_EQ(lines[0].find(": "), std::string::npos);
  EXPECT_EQ(lines[0].find(", "), std::string::npos);
  EXPECT_NE(lines[0].find(R"("tag":"daemon","n":1,"list":[1,2]})"), std::string::npos);
  EXPECT_EQ(json::parse(lines[1])["msg"], "second \"quoted\"\nline");
}

TEST(Transport, AStoppedReaderOfStandardOutputDoesNotHoldTheLoop) {
  struct Case {
    int line;
    // Standard output may be a pipe that refuses to block (its other side chose so): a full
    // pipe then answers EAGAIN, which must wait for the reader, not drop lines.
    bool nonblocking;
  };
  const Case cases[] = {{__LINE__, false}, {__LINE__, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Far more than a pipe holds, through a pipe that nobody reads until the loop is done.
    constexpr int kRecords = 2000;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // The flag belongs to the open pipe end, not to the descriptor number, so descriptor 1 has it
    // too after the dup2 below.
    if (c.nonblocking) ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    std::fflush(stdout);
    const int saved = ::dup(1);
    ::dup2(ends[1], 1);
    ::close(ends[1]);
    std::mutex mutex;
    std::condition_variable changed;
    bool logged = false;
    bool logged_before_reading = false;
    std::string received;
    std::thread reader([&]() {
      {
        // A loop held by the stopped reader never gets here; the wait's end lets it go on, so
        // the test fails instead of hanging.
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is tested before the first wait, so a notification sent before this thread
        // got here is not lost.
        changed.wait_for(lock, std::chrono::seconds(60), [&]() { return logged; });
        logged_before_reading = logged;
      }
      char chunk[4096];
      for (ssize_t n; (n = ::read(ends[0], chunk, sizeof chunk)) > 0;) received.append(chunk, n);
    });
    const Logger log = logger("daemon", Transport::console());
    tavik_testing::run_loop([&]() -> Async<void> {
      for (int i = 0; i < kRecords; ++i) {
        co_await log.info("a record long enough to fill a pipe in a few hundred lines", {{"i", i}});
      }
    });
    {
      std::lock_guard<std::mutex> lock(mutex);
      logged = true;
    }
    // The reader has to be let go before the flush: the queued lines do not fit in the pipe until
    // somebody empties it.
    changed.notify_one();
    // The lines must be out while descriptor 1 is still the pipe. Putting the saved descriptor
    // back then closes the last write end, so the reader's read returns 0 and the join can finish.
    flush_console();
    ::dup2(saved, 1);
    ::close(saved);
    reader.join();
    ::close(ends[0]);
    EXPECT_TRUE(logged_before_reading);
    std::stringstream lines(received);
    int next = 0;
    // `next` is both the line count and the expected index: a lost, repeated or reordered record
    // fails at its line, and a missing tail fails the count after the loop.
    for (std::string line; std::getline(lines, line); ++next) {
      ASSERT_EQ(json::parse(line)["i"], next);
    }
    EXPECT_EQ(next, kRecords);
  }
}

TEST(Transport, CallbackReceivesTheValueItself) {
  std::vector<json> got;
  // Copies the record, because the reference is to the parameter of the write in progress and ends
  // with it.
  auto transport = Transport::callback([&](const json& r) { got.push_back(r); });
  // Transport::write() chooses by this index, so the order of the variant's alternatives matters,
  // not just their types.
  EXPECT_EQ(transport->variant().index(), 4u);
  run_to_end(transport->write(json{{"a", 1}}));
  run_to_end(transport->write(json{{"b", 2}}));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (json{{"a", 1}}));
  EXPECT_EQ(got[1], (json{{"b", 2}}));
}

TEST(Transport, DiscardWritesNothing) {
  CapturedStdout out;
  Transport discard(Transport::Discard{});
  EXPECT_EQ(discard.variant().index(), 3u);
  run_to_end(discard.write(json{{"a", 1}}));
  EXPECT_EQ(out.text(), "");
}

TEST(Transport, QueueReceivesEveryRecordInOrder) {
  auto queue = std::make_shared<async::Queue<json>>();
  const Logger log = logger("q", std::make_shared<Transport>(Transport::Queue{queue}));
  std::vector<std::string> got;
  tavik_testing::run_loop([&]() -> Async<void> {
    co_await log.info("one");
    co_await log.error("two");
    // Both records were put before this first get, so the queue has to hold two and give back the
    // older one first.
    got.push_back((co_await queue->get())["msg"]);
    got.push_back((co_await queue->get())["msg"]);
  });
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two"}));
}

// Gives each test its own directory and removes it with its contents afterwards, so no log is left
// for another test to continue.
class FileTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pino_file_test.XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A file that cannot be opened gives an empty list, which the callers notice as a wrong line
  // count.
  std::vector<std::string> lines(const std::string& path) const {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  int mode_of(const std::string& path) const {
    struct ::stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  }

  std::string dir_;
};

TEST_F(FileTransportTest, CreatesDirectoriesAndAppendsLines) {
  const std::string path = dir_ + "/a/b/log.jsonl";
  tavik_testing::run_loop([&]() -> Async<void> {
    // The transport keeps its file open for its life, so it lives inside the loop.
    auto transport = std::make_shared<Transport>(Transport::File(path));
    EXPECT_EQ(transport->variant().index(), 1u);
    const Logger log = logger("f", transport);
    co_await log.info("first", {{"n", 1}});
    co_await log.info("second");
  });
  const std::vector<std::string> got = lines(path);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(json::parse(got[0])["msg"], "first");
  EXPECT_EQ(got[0], record_text(json::parse(got[0])));
  EXPECT_EQ(json::parse(got[1])["msg"], "second");
  // The write bits of group and others are masked off on both sides, so they are not compared:
  // 0775 would pass for 0755, while 0700 would fail.
  EXPECT_EQ(mode_of(dir_ + "/a") & ~0022, 0755 & ~0022);
  EXPECT_EQ(mode_of(dir_ + "/a/b") & ~0022, 0755 & ~0022);
  EXPECT_EQ(mode_of(path) & ~0022, 0644 & ~0022);
}

TEST_F(FileTransportTest, ContinuesAnExistingFile) {
  const std::string path = dir_ + "/log";
  // The temporary stream is destroyed at the end of this statement, so the text is in the file
  // before the transport looks for it.
  std::ofstream(path) << "earlier\n";
  tavik_testing::run_loop([&]() -> Async<void> {
    const Logger log = logger("f", std::make_shared<Transport>(Transport::File(path)));
    co_await log.info("later");
  });
  const std::vector<std::string> got = lines(path);
  // Two lines show that the open neither emptied the file nor wrote over its start.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "earlier");
  EXPECT_EQ(json::parse(got[1])["msg"], "later");
}

TEST_F(FileTransportTest, ConcurrentFirstRecordsOpenTheFileOnce) {
  const std::string path = dir_ + "/new/log";
  tavik_testing::run_loop([&]() -> Async<void> {
    const Logger log = logger("f", std::make_shared<Transport>(Transport::File(path)));
    // The directory is missing as well, so the first delivery has several steps to wait for before
    // the file is open. The others queue for the turn meanwhile and then find the file already
    // there.
    co_await async::with_task_group<void>([&](async::TaskGroup<void>& g) -> Async<void> {
      for (int i = 0; i < 5; ++i) {
        // `i` is copied because a task may run after the loop has moved on; `log` can be a
        // reference because it outlives the group.
        g.spawn_bg([&log, i]() -> Async<void> { co_await log.info("m", {{"i", i}}); });
      }
      co_return;
    });
  });
  const std::vector<std::string> got = lines(path);
  ASSERT_EQ(got.size(), 5u);
  // Checks the order too: the turn has to go to the waiting deliveries in the order they asked for
  // it.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(json::parse(got[i])["i"], i);
}

TEST_F(FileTransportTest, AFailedOpenIsRaisedAndRetried) {
  // A directory in the file's place cannot be opened for writing, by anyone.
  const std::string path = dir_ + "/log";
  std::filesystem::create_directory(path);
  std::string failure;
  tavik_testing::run_loop([&]() -> Async<void> {
    const Logger log = logger("f", std::make_shared<Transport>(Transport::File(path)));
    try {
      co_await log.info("lost");
    } catch (const async::OSError& e) {
      failure = e.to_string();
    }
    // The failed open left the transport's file slot empty and gave its turn back. With the
    // directory gone, the next record through the same logger therefore tries the open again and
    // creates the file.
    std::filesystem::remove(path);
    co_await log.info("kept");
  });
  EXPECT_EQ(failure, "OSError(\"@fs.open(): \\\"" + path + "\\\": Is a directory\")");
  const std::vector<std::string> got = lines(path);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(json::parse(got[0])["msg"], "kept");
}

TEST_F(FileTransportTest, RecordsLoggedWhileBeingCancelledAreDelivered) {
  const std::string path = dir_ + "/log";
  bool logging_returned = false;
  bool cancelled = false;
  tavik_testing::run_loop([&]() -> Async<void> {
    const Logger log = logger("f", std::make_shared<Transport>(Transport::File(path)));
    // The limit of 50 ms ends the sleep of 60,000 ms. try_await turns the cancellation into an
    // error outcome, so control reaches the log calls below while the coroutine is being
    // cancelled.
    const std::optional<bool> done = co_await async::with_timeout_opt(50, [&]() -> Async<bool> {
      const async::Outcome<void> slept = co_await async::try_await(
          []() -> Async<void> { co_await async::internal::event_loop::sleep(60'000); });
      // Clean-up of a coroutine being cancelled, telling what it did.
      co_await log.info("stopped", {{"step", 1}});
      co_await log.info("cleaned up", {{"step", 2}});
      // Reached if neither log call raised the cancellation. Two calls are made because one that
      // raised it after delivering would still lose the second record.
      logging_returned = true;
      cancelled = async::is_cancelled_error(slept.error());
      // Raises the stored cancellation again, so `co_return true` is not reached and `done` stays
      // empty.
      slept.value();
      co_return true;
    });
    EXPECT_FALSE(done.has_value());
  });
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(logging_returned);
  const std::vector<std::string> got = lines(path);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(json::parse(got[0])["msg"], "stopped");
  EXPECT_EQ(json::parse(got[1])["msg"], "cleaned up");
}

TEST_F(FileTransportTest, MkdirToleratesExistingDirectories) {
  std::string failure;
  tavik_testing::run_loop([&]() -> Async<void> {
    co_await mkdir(dir_ + "/x/y");
    // Finds the whole path present at the first look, so it has nothing to create.
    co_await mkdir(dir_ + "/x/y");
    std::ofstream(dir_ + "/file") << "";
    try {
      // A plain file stands where a parent directory is needed, so the existence check itself
      // fails with "Not a directory" before any directory is made.
      co_await mkdir(dir_ + "/file/sub");
    } catch (const async::OSError& e) {
      failure = e.to_string();
    }
  });
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/x/y"));
  EXPECT_EQ(failure, "OSError(\"@fs.exists(): \\\"" + dir_ + "/file/sub\\\": Not a directory\")");
}

}  // namespace
}  // namespace tavik::internal::pino
