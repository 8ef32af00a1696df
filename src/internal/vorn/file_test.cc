/*
 * Checks how a file is split into lines and segments, how diagnostics find their segment, and when
 * a load reads the disk again. Most tests parse text in memory under a made-up path, which works
 * because parsing and filing do no I/O. The load tests use a temporary tree and set modification
 * times by hand, since that time alone decides whether a loaded file is read again. They run
 * inside an event loop because `load` is a coroutine.
 */
#include "internal/vorn/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/utf8.h"
#include "testing/runtime/loop_check.h"
#include "testing/temp_tree/temp_tree.h"

namespace tavik::internal::vorn {
namespace {

using tavik_testing::run_loop;
using tavik_testing::TempTree;

// The default path equals the one in `at_line`; filing refuses a diagnostic whose path differs
// from the file's.
std::shared_ptr<File> parsed(const std::string& text, const std::string& path = "/p/a.trw") {
  std::shared_ptr<File> f = File::create(path);
  f->parse(text);
  return f;
}

// Reduces the segment table to (offset, count) pairs, which can be compared with `==` and leave
// the diagnostics out.
std::vector<std::pair<std::int64_t, std::int64_t>> shape(const File& f) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const Segment& s : f.segment_table()) out.emplace_back(s.offset, s.count);
  return out;
}

// Only the start line varies, as filing looks at nothing but the path and that line.
Diagnostic at_line(int line, const std::string& path = "/p/a.trw") {
  return Diagnostic{diagnostics::Level::Warning, {path, {line, 1}, {line, 2}}, "m", 1};
}

TEST(File, CreateReadsNothing) {
  const std::shared_ptr<File> f = File::create("/nowhere/a.trw");
  EXPECT_EQ(f->mtime(), 0);
  EXPECT_EQ(f->path(), "/nowhere/a.trw");
  EXPECT_EQ(f->content(), "");
  EXPECT_EQ(f->line_count(), 0u);
  EXPECT_TRUE(f->segment_table().empty());
  EXPECT_TRUE(f->segments().empty());
}

TEST(File, ParseSplitsLinesAndSegments) {
  using Shape = std::vector<std::pair<std::int64_t, std::int64_t>>;
  struct Case {
    int line;
    std::string text;
    std::vector<std::string_view> lines;
    Shape segments;
  };
  // In each row the segments tile the lines: every offset is the previous offset plus the previous
  // count, and the counts add up to the number of lines. Text that ends in a newline has an empty
  // last line, which belongs to the last segment. Even the empty text has one line and so one
  // segment.
  const Case cases[] = {
      {__LINE__, "", {""}, {{0, 1}}},
      {__LINE__, "a\nb", {"a", "b"}, {{0, 2}}},
      {__LINE__,
       "a\n///|x\nb\n///|\nc",
       {"a", "///|x", "b", "///|", "c"},
       {{0, 1}, {1, 2}, {3, 2}}},
      {__LINE__, "///|\nfn f", {"///|", "fn f"}, {{0, 0}, {0, 2}}},
      {__LINE__, "///| fn f() {}\n", {"///| fn f() {}", ""}, {{0, 0}, {0, 2}}},
      // Not markers: blanks in front, a blank inside, too short.
      {__LINE__, " ///|\n// /|\n///\n//|", {" ///|", "// /|", "///", "//|"}, {{0, 4}}},
      {__LINE__, "a\r\n///|\r\nb\r\n", {"a\r", "///|\r", "b\r", ""}, {{0, 1}, {1, 3}}},
      {__LINE__, "///|\n///|\n", {"///|", "///|", ""}, {{0, 0}, {0, 1}, {1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::shared_ptr<File> f = parsed(c.text);
    EXPECT_EQ(f->content(), c.text);
    EXPECT_EQ(f->lines(), c.lines);
    EXPECT_EQ(shape(*f), c.segments);
    const std::vector<SegmentView> views = f->segments();
    // Segment 0 is in the table but gets no view, hence one less. The assertion stops the test
    // before the loop below could index `c.segments` and the views out of step.
    ASSERT_EQ(views.size(), c.segments.size() - 1);
    for (std::size_t i = 0; i < views.size(); ++i) {
      EXPECT_EQ(views[i].index, static_cast<std::int64_t>(i + 1));
      EXPECT_EQ(views[i].file, f);
    }
  }
}

TEST(File, LinesStayValidWhenTheFileMoves) {
  // Short texts live inside the string object; views kept as offsets survive its moves.
  std::vector<std::shared_ptr<File>> files;
  for (int i = 0; i < 50; ++i) files.push_back(parsed("a\nbc"));
  for (const auto& f : files) EXPECT_EQ(f->line(1), "bc");
}

TEST(SegmentView, ContentJoinsItsLines) {
  const std::shared_ptr<File> f = parsed("head\n///|\nfn a\n\n///|\nfn b\n");
  EXPECT_EQ((SegmentView{f, 0}).content(), "head");
  // The segment's lines are "///|", "fn a" and "". The newline at the end of the joined text comes
  // from that empty line, not from a terminator.
  EXPECT_EQ((SegmentView{f, 1}).content(), "///|\nfn a\n");
  EXPECT_EQ((SegmentView{f, 2}).content(), "///|\nfn b\n");
  EXPECT_EQ((SegmentView{parsed("///|\nx"), 0}).content(), "");
}

TEST(SegmentView, AnIndexThatNoLongerExistsIsAFailure) {
  const std::shared_ptr<File> f = parsed("///|\na\n///|\nb");
  const SegmentView view{f, 2};
  EXPECT_EQ(view.content(), "///|\nb");
  // The new text starts with a marker, so it has an empty segment 0 and a segment 1. The table
  // size is 2, and index 2 is now just past its end.
  f->parse("///|\nonly one");
  try {
    view.content();
    FAIL() << "no failure";
  } catch (const core::Failure& e) {
    EXPECT_EQ(e.message(), "segment 2 of /p/a.trw no longer exists: the file has 2 segments now");
  }
  EXPECT_THROW(view.diagnostics(), core::Failure);
  EXPECT_THROW((SegmentView{f, -1}).content(), core::Failure);
}

TEST(File, DiagnosticsAreFiledByStartLine) {
  // Segments: 0 = line 1, 1 = lines 2-3, 2 = lines 4-5.
  struct Case {
    int line;
    int start_line;
    int segment;  // -1: dropped
  };
  const Case cases[] = {
      {__LINE__, 1, 0}, {__LINE__, 2, 1},  {__LINE__, 3, 1},  {__LINE__, 4, 2},
      {__LINE__, 5, 2}, {__LINE__, 0, -1}, {__LINE__, 6, -1}, {__LINE__, -3, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Each case parses afresh, so a diagnostic filed for one row cannot be counted in the next.
    const std::shared_ptr<File> f = parsed("a\n///|\nb\n///|\nc");
    f->add_diagnostic(at_line(c.start_line));
    for (std::size_t s = 0; s < f->segment_table().size(); ++s) {
      // Looking at every segment, not just the expected one, also catches a diagnostic filed
      // twice, or one that should have been dropped.
      EXPECT_EQ(f->segment_table()[s].diagnostics.length(),
                static_cast<int>(s) == c.segment ? 1u : 0u)
          << "segment " << s;
    }
  }
}

TEST(File, AnEmptySegmentZeroReceivesNothing) {
  const std::shared_ptr<File> f = parsed("///|\nx");
  f->add_diagnostic(at_line(1));
  EXPECT_TRUE(f->segment_table()[0].diagnostics.is_empty());
  EXPECT_EQ(f->segments()[0].diagnostics().length(), 1u);
}

TEST(File, AForeignPathIsRefused) {
  const std::shared_ptr<File> f = parsed("///|\nx");
  try {
    // The paths are compared as plain strings, so "a.trw" does not match "/p/a.trw".
    f->add_diagnostic(at_line(1, "a.trw"));
    FAIL() << "no failure";
  } catch (const core::Failure& e) {
    EXPECT_EQ(e.message(), "Diagnostic path does not match file path");
  }
  EXPECT_TRUE(f->segments()[0].diagnostics().is_empty());
}

TEST(File, ClearAndParseEmptyTheLists) {
  const std::shared_ptr<File> f = parsed("///|\nx\n///|\ny");
  f->add_diagnostic(at_line(1));
  f->add_diagnostic(at_line(3));
  // This copy is a handle to the segment's own list, as `same_list` confirms. Clearing the file
  // therefore empties `held` too.
  Diagnostics held = f->segments()[0].diagnostics();
  EXPECT_TRUE(held.same_list(f->segments()[0].diagnostics()));
  f->clear_diagnostics();
  EXPECT_TRUE(held.is_empty());
  EXPECT_TRUE(f->segments()[1].diagnostics().is_empty());
  f->add_diagnostic(at_line(3));
  // Parsing the very same text still drops the diagnostics, because the segments are built anew.
  // `parse` takes its argument by value, so the content is copied before it is replaced.
  f->parse(f->content());
  EXPECT_TRUE(f->segments()[1].diagnostics().is_empty());
}

// Sets access and modification time alike, in whole seconds. `ASSERT_EQ` returns from this helper
// only; the calling test would go on after a failure.
void set_mtime(const std::string& path, time_t seconds) {
  struct utimbuf times {
    seconds, seconds
  };
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

TEST(File, LoadReadsOnlyWhatChanged) {
  TempTree tree("file-test");
  const std::string path = tree.write("a.trw", "///|\nold");
  set_mtime(path, 1000000);
  const std::shared_ptr<File> f = File::create(path);
  run_loop([&]() -> Async<void> {
    co_await f->load();
    EXPECT_EQ(f->mtime(), 1000000);
    EXPECT_EQ(f->content(), "///|\nold");
    // A change that keeps the modification time is not seen.
    tree.write("a.trw", "///|\nnew");
    // Writing gave the file a new modification time. Putting back the recorded one makes `load`
    // return before it reads.
    set_mtime(path, 1000000);
    co_await f->load();
    EXPECT_EQ(f->content(), "///|\nold");
    // One second later is enough, since the times are compared for equality and not for age.
    set_mtime(path, 1000001);
    co_await f->load();
    EXPECT_EQ(f->content(), "///|\nnew");
    EXPECT_EQ(f->mtime(), 1000001);
  });
}

TEST(File, AFailedLoadKeepsTheFile) {
  TempTree tree("file-test");
  const std::string path = tree.write("a.trw", "///|\nold");
  const std::shared_ptr<File> f = File::create(path);
  bool malformed = false;
  run_loop([&]() -> Async<void> {
    co_await f->load();
    // The byte 0xFF occurs nowhere in valid UTF-8, so the read must reject this text.
    tree.write("a.trw", "bad \xFF");
    // The time has to differ from the one recorded by the first load, or the second load would
    // return early and nothing would throw.
    set_mtime(path, 2000000);
    try {
      co_await f->load();
    } catch (const core::utf8::Malformed&) {
      malformed = true;
    }
  });
  EXPECT_TRUE(malformed);
  // The failure came from the read, ahead of the parse, so the old text and its segment are still
  // in place.
  EXPECT_EQ(f->content(), "///|\nold");
  EXPECT_EQ(f->segments().size(), 1u);
}

}  // namespace
}  // namespace tavik::internal::vorn
