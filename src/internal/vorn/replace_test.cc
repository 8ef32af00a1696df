/*
 * Tests segment replacement on real files: the text written, the segments parsed again from it,
 * and the cases where nothing may be written. Most tests load a file with an old modification
 * time, replace by index, then compare the disk with the file's own state. Indices count the
 * segment before the first marker as 0 even when it is empty, so "///|\na" has two segments and
 * its marked one is index 1.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <string>

#include "async/task_group.h"
#include "core/error.h"
#include "internal/fsx/regular_file.h"
#include "internal/vorn/file.h"
#include "testing/fifo/fifo.h"
#include "testing/runtime/loop_check.h"
#include "testing/temp_tree/temp_tree.h"

namespace tavik::internal::vorn {
namespace {

using tavik_testing::run_loop;
using tavik_testing::TempTree;

class Replace : public ::testing::Test {
 protected:
  // A loaded file of `text`, written with an old modification time.
  std::shared_ptr<File> loaded(const std::string& text, const std::string& name = "a.trw") {
    const std::string path = tree_.write(name, text);
    struct utimbuf old {
      1000000, 1000000
    };
    ::utime(path.c_str(), &old);
    // Loading comes after the time is set back, so the file records 1000000 as its modification
    // time. A later value then shows that a replacement wrote, and the same value that it did not.
    std::shared_ptr<File> f = File::create(path);
    run_loop([&]() -> Async<void> { co_await f->load(); });
    return f;
  }
  // The message of the Failure that replacing raises, or "".
  std::string failure_of_replace(const std::shared_ptr<File>& f, std::int64_t index,
                                 std::string text) {
    // Stays empty when the replacement succeeds, so comparing with an expected message also
    // catches a missing failure.
    std::string message;
    run_loop([&]() -> Async<void> {
      try {
        co_await f->replace_segment(index, text);
      } catch (const core::Failure& e) {
        message = e.message();
      }
    });
    return message;
  }

  TempTree tree_{"replace-test"};
};

TEST_F(Replace, TheNewTextAndItsSegments) {
  struct Case {
    int line;
    std::string text;
    std::int64_t index;
    std::string replacement;
    std::string expected;
    std::size_t segments;  // after the call
  };
  // Pieces are joined by one line feed, which explains the blank lines. A replacement "///|\nx\n"
  // brings its own line feed and gets another before the next marker, and "" still counts as a
  // piece and leaves an empty line. The last segment owns the file's final line feed, so replacing
  // it with "///|\nc" drops that line feed, while "///|\nb\n" keeps it.
  const Case cases[] = {
      {__LINE__, "h\n///|\na\n///|\nb\n", 1, "///|\na", "h\n///|\na\n///|\nb\n", 3},
      {__LINE__, "h\n///|\na\n///|\nb\n", 2, "///|\nb\n", "h\n///|\na\n///|\nb\n", 3},
      // An empty segment 0 replaced by its own (empty) content becomes an empty first line.
      {__LINE__, "///|\na", 0, "", "\n///|\na", 2},
      // Text without a marker line joins the segment before it.
      {__LINE__, "h\n///|\na\n///|\nb", 1, "plain", "h\nplain\n///|\nb", 2},
      {__LINE__, "h\n///|\na\n///|\nb", 1, "///|\nx\n///|\ny", "h\n///|\nx\n///|\ny\n///|\nb", 4},
      {__LINE__, "h\n///|\na\n///|\nb", 1, "///|\nx\n", "h\n///|\nx\n\n///|\nb", 3},
      {__LINE__, "h\n///|\na\n///|\nb", 1, "", "h\n\n///|\nb", 2},
      {__LINE__, "h\n///|\na\n///|\nb\n", 2, "///|\nc", "h\n///|\na\n///|\nc", 3},
      {__LINE__, "h\n///|\na", 0, "new head", "new head\n///|\na", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::shared_ptr<File> f = loaded(c.text);
    // A diagnostic is planted first so that the last loop can show that parsing the new text
    // leaves none behind.
    f->add_diagnostic({diagnostics::Level::Error, {f->path(), {1, 1}, {1, 1}}, "m", 1});
    run_loop([&]() -> Async<void> { co_await f->replace_segment(c.index, c.replacement); });
    EXPECT_EQ(tree_.read("a.trw"), c.expected);
    EXPECT_EQ(f->content(), c.expected);
    EXPECT_EQ(f->segment_table().size(), c.segments);
    EXPECT_GT(f->mtime(), 1000000);
    for (const Segment& s : f->segment_table()) EXPECT_TRUE(s.diagnostics.is_empty());
  }
}

TEST_F(Replace, ThroughAView) {
  const std::shared_ptr<File> f = loaded("///|\na\n///|\nb");
  // Position 1 among the views is the segment that `replace_segment` knows as index 2, since the
  // empty leading segment has no view here.
  run_loop([&]() -> Async<void> { co_await f->segments()[1].replace("///|\nc"); });
  EXPECT_EQ(tree_.read("a.trw"), "///|\na\n///|\nc");
}

TEST_F(Replace, AnIndexOutsideTheSegmentsWritesNothing) {
  const std::shared_ptr<File> f = loaded("///|\na");
  // The first index past the end and the first below zero are both refused, before the file is
  // opened.
  EXPECT_EQ(failure_of_replace(f, 2, "x"), "segment index 2 out of range [0, 2) in " + f->path());
  EXPECT_EQ(failure_of_replace(f, -1, "x"), "segment index -1 out of range [0, 2) in " + f->path());
  EXPECT_EQ(tree_.read("a.trw"), "///|\na");
  EXPECT_EQ(f->mtime(), 1000000);
}

TEST_F(Replace, AFileEditedSinceItWasReadIsNotOverwritten) {
  const std::shared_ptr<File> f = loaded("///|\na\n///|\nb");
  // Only the disk changes here; `f` still holds the old text, and the comparison of the two is
  // what stops the write.
  tree_.write("a.trw", "///|\na\n///|\nb // the user's edit");
  EXPECT_EQ(failure_of_replace(f, 1, "///|\nz"),
            "the file " + f->path() +
                " changed on disk since it was read; the segment was not "
                "replaced");
  EXPECT_EQ(tree_.read("a.trw"), "///|\na\n///|\nb // the user's edit");
  // The refusal comes before the new text is parsed, so the loaded content and time stay as they
  // were.
  EXPECT_EQ(f->content(), "///|\na\n///|\nb");
  EXPECT_EQ(f->mtime(), 1000000);
}

// A FIFO put in the file's place during a repair is neither waited for nor written.
TEST_F(Replace, AFifoInTheFilesPlaceIsRefusedWithoutWaiting) {
  const std::shared_ptr<File> f = loaded("///|\na\n///|\nb");
  // The path must be free before the FIFO can take it. Opening a FIFO for reading in the ordinary
  // way would block until a writer came.
  std::filesystem::remove(f->path());
  tavik_testing::Fifos fifos({f->path()});
  std::string refusal;
  run_loop([&]() -> Async<void> {
    try {
      co_await f->replace_segment(1, "///|\nz");
    } catch (const fsx::NotRegularFile& e) {
      refusal = e.to_string();
    }
  });
  EXPECT_EQ(refusal, "Not a regular file: " + f->path());
  EXPECT_EQ(f->content(), "///|\na\n///|\nb");
}

// Each text holds exactly one marked segment, so the table keeps its four entries and indices 1, 2
// and 3 stay right in whatever order the tasks get their turn.
TEST_F(Replace, OverlappingReplacementsEachBuildOnThePreviousOne) {
  const std::shared_ptr<File> f = loaded("///|\na\n///|\nb\n///|\nc");
  run_loop([&]() -> Async<void> {
    co_await async::with_task_group<void>([&](async::TaskGroup<void>& g) -> Async<void> {
      g.spawn([f]() -> Async<void> { co_await f->replace_segment(1, "///|\nA"); });
      g.spawn([f]() -> Async<void> { co_await f->replace_segment(3, "///|\nC"); });
      g.spawn([f]() -> Async<void> { co_await f->replace_segment(2, "///|\nB"); });
      co_return;
    });
  });
  EXPECT_EQ(tree_.read("a.trw"), "///|\nA\n///|\nB\n///|\nC");
  EXPECT_EQ(f->content(), "///|\nA\n///|\nB\n///|\nC");
}

// Every index refers to the table as it stood before the call. For the repeated index 3 the later
// text wins, so "c2" never appears. "b2" has no marker and joins the "A2" segment, which leaves
// four: head, A, A2 with b2, and C.
TEST_F(Replace, SeveralSegmentsInOneWriteFromTheLinesAsTheyStand) {
  // Texts that add a segment, or join the one before, cannot move the others' places.
  const std::shared_ptr<File> f = loaded("head\n///|\na\n///|\nb\n///|\nc");
  run_loop([&]() -> Async<void> {
    co_await f->replace_segments(
        {{3, "c2\n///|\nd"}, {1, "///|\nA\n///|\nA2"}, {2, "b2"}, {3, "///|\nC"}});
  });
  EXPECT_EQ(tree_.read("a.trw"), "head\n///|\nA\n///|\nA2\nb2\n///|\nC");
  EXPECT_EQ(f->segment_table().size(), 4u);
  EXPECT_NE(f->mtime(), 1000000);

  const std::string before = tree_.read("a.trw");
  std::string message;
  run_loop([&]() -> Async<void> {
    try {
      // Index 1 is valid, but all indices are checked before anything is written, so the bad 4
      // also holds back the good replacement.
      co_await f->replace_segments({{1, "///|\nx"}, {4, "///|\ny"}});
    } catch (const core::Failure& e) {
      message = e.message();
    }
    // An empty list returns at once, without reading or writing the file.
    co_await f->replace_segments({});
  });
  EXPECT_EQ(message, "segment index 4 out of range [0, 4) in " + f->path());
  EXPECT_EQ(tree_.read("a.trw"), before);
}

TEST_F(Replace, TheFileKeepsItsModeAndALinkKeepsPointingAtIt) {
  const std::string real = tree_.write("real.trw", "///|\na");
  ::chmod(real.c_str(), 0750);
  tree_.symlink("real.trw", "link.trw");
  const std::shared_ptr<File> f = File::create(tree_.path("link.trw"));
  run_loop([&]() -> Async<void> {
    co_await f->load();
    // The file was opened by the link's path, so the new text has to reach real.trw through the
    // link instead of taking the link's place.
    co_await f->replace_segment(1, "///|\nb");
  });
  EXPECT_TRUE(std::filesystem::is_symlink(tree_.path("link.trw")));
  EXPECT_EQ(tree_.read("real.trw"), "///|\nb");
  EXPECT_EQ(tree_.mode("real.trw"), 0750);
  // Nothing is left beside the file.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tree_.path())) {
    ++entries;
  }
  // The two entries are real.trw and link.trw; a leftover temporary file would make three.
  EXPECT_EQ(entries, 2u);
}

}  // namespace
}  // namespace tavik::internal::vorn
