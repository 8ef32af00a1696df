/*
 * Runs `ReadAhead` on an event loop with a fake reader that sleeps instead of touching files.
 * `take_all` plays both sides, a child task that adds files in bursts and a body that takes them,
 * and `expected` gives the list that should come out. The reader records batch sizes and the
 * number of batches in flight, so the tests can check the limits as well as the order. The last
 * test works without `take_all`, because it has to stop midway.
 */
#include "tools/search_files/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/internal/event_loop/event_loop.h"
#include "testing/runtime/loop_check.h"

namespace tavik::tools::search_files {
namespace {

namespace ev = async::internal::event_loop;
using Outcome = ReadAhead::File::Outcome;
using tavik_testing::run_loop;

// A reader whose batches take a while of their own, so that they end out of order: file "f<i>"
// is text every third time, nothing or unread the other times.
struct FakeReader {
  std::size_t in_flight = 0;
  std::size_t most_in_flight = 0;
  std::vector<std::size_t> batch_sizes;
  // Batches holding this file fail.
  std::string failing;

  // Drops the leading letter: "f12" gives 12.
  static int number(const std::string& path) { return std::stoi(path.substr(1)); }
  static Outcome outcome_of(int i) {
    return i % 3 == 0 ? Outcome::Text : i % 3 == 1 ? Outcome::Nothing : Outcome::Unread;
  }

  ReadAhead::Reader reader() {
    return [this](std::span<ReadAhead::File* const> files) -> Async<void> {
      batch_sizes.push_back(files.size());
      // Counted on entry and released before the possible throw below, so a failing batch does not
      // leave the count too high.
      most_in_flight = std::max(most_in_flight, ++in_flight);
      // The delay depends on the batch's first file: f4 waits 1 + 28 % 5 = 4 and f5 waits 1 + 35 %
      // 5 = 1, so with batches of one f5 ends before f4.
      co_await ev::sleep(1 + number(files.front()->path) * 7 % 5);
      --in_flight;
      for (ReadAhead::File* file : files) {
        if (file->path == failing) throw std::runtime_error("reader failed");
        file->outcome = outcome_of(number(file->path));
        if (file->outcome == Outcome::Text) file->text = "text of " + file->path;
      }
    };
  }
};

// A comparable copy of a `File`, which has no equality of its own.
struct Taken {
  std::string path;
  Outcome outcome;
  std::string text;
  bool operator==(const Taken&) const = default;
};

// Adds `count` files "f0", "f1", ... in bursts of `burst` (the walk waits between bursts) and
// takes them all.
std::vector<Taken> take_all(ReadAhead::Limits limits, FakeReader& reader, int count, int burst) {
  std::vector<Taken> taken;
  run_loop([&]() -> Async<void> {
    // Declared outside the group so that it outlives the reads, which run as the group's children
    // and point into it.
    std::optional<ReadAhead> files;
    co_await async::with_task_group<void>([&](async::TaskGroup<void>& group) -> Async<void> {
      files.emplace(group, limits, reader.reader());
      group.spawn_bg([&]() -> Async<void> {
        for (int i = 0; i < count; ++i) {
          files->add("f" + std::to_string(i));
          // Yielding lets the queued child start reads for the burst just added.
          if ((i + 1) % burst == 0) co_await ev::sleep(0);
        }
        // Without this the taker would wait forever after the last file.
        files->finish();
      });
      while (std::optional<ReadAhead::File> file = co_await files->next()) {
        taken.push_back({file->path, file->outcome, file->text});
      }
    });
  });
  return taken;
}

std::vector<Taken> expected(int count) {
  std::vector<Taken> want;
  for (int i = 0; i < count; ++i) {
    const std::string path = "f" + std::to_string(i);
    const Outcome outcome = FakeReader::outcome_of(i);
    want.push_back({path, outcome, outcome == Outcome::Text ? "text of " + path : ""});
  }
  return want;
}

TEST(ReadAhead, FilesComeOutInTheOrderAddedWithinTheBounds) {
  struct Case {
    int line;
    ReadAhead::Limits limits;
  };
  // The bursts of 7 do not divide 60, so the last four files are followed by `finish` with no wait
  // between. Limits of 0 must behave as 1.
  const Case cases[] = {
      {__LINE__, {1, 1}}, {__LINE__, {2, 3}}, {__LINE__, {3, 1}},
      {__LINE__, {4, 8}}, {__LINE__, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FakeReader reader;
    EXPECT_EQ(take_all(c.limits, reader, 60, 7), expected(60));
    const std::size_t in_flight = std::max<std::size_t>(c.limits.reads_in_flight, 1);
    EXPECT_LE(reader.most_in_flight, in_flight);
    // Guards against a reader that meets the upper bound only by running one batch at a time.
    if (in_flight > 1) EXPECT_GT(reader.most_in_flight, 1u);
    for (std::size_t size : reader.batch_sizes) {
      EXPECT_LE(size, std::max<std::size_t>(c.limits.files_per_read, 1));
    }
  }
}

// The reads start once the walk waits, so the files of one burst share batches.
TEST(ReadAhead, AFileBurstGoesOutInFullBatches) {
  FakeReader reader;
  EXPECT_EQ(take_all({2, 8}, reader, 20, 20), expected(20));
  // Two batches of 8 fill both places; the remaining 4 files go out when one of them ends.
  EXPECT_EQ(reader.batch_sizes, (std::vector<std::size_t>{8, 8, 4}));
}

TEST(ReadAhead, AFailedReadLeavesItsFilesToTheTaker) {
  FakeReader reader;
  reader.failing = "f4";
  std::vector<Taken> want = expected(12);
  // The batch is f3 to f5. The fake reader has already given f3 its text when f4 throws, so this
  // also checks that the text is cleared again.
  for (int i = 3; i < 6; ++i) want[i] = {"f" + std::to_string(i), Outcome::Unread, ""};
  EXPECT_EQ(take_all({2, 3}, reader, 12, 12), want);
}

TEST(ReadAhead, NoReadStartsAfterStop) {
  FakeReader reader;
  std::vector<std::string> taken;
  run_loop([&]() -> Async<void> {
    std::optional<ReadAhead> files;
    co_await async::with_task_group<void>([&](async::TaskGroup<void>& group) -> Async<void> {
      files.emplace(group, ReadAhead::Limits{1, 2}, reader.reader());
      for (int i = 0; i < 10; ++i) files->add("f" + std::to_string(i));
      files->finish();
      taken.push_back((co_await files->next())->path);
      // The window is 1 * 2 * 2 = 4 files. With f0 taken it would have room for f4, so only the
      // stop keeps a third batch from following the second.
      files->stop();
    });
  });
  EXPECT_EQ(taken, std::vector<std::string>{"f0"});
  // The first batch, and the one that started when it ended and before the stop.
  EXPECT_EQ(reader.batch_sizes, (std::vector<std::size_t>{2, 2}));
}

}  // namespace
}  // namespace tavik::tools::search_files
