/*
 * Compares rendered reports with literal text, byte for byte, so gutter widths, trailing blanks
 * and the absence of a final line feed all count. Most tests build entries with `diag` or
 * `error_at` and hand them to the local `render`, which runs the coroutine on a loop and returns
 * the finished string. Sources usually come from a map in memory; the disk tests write into a
 * `TempTree` instead. Single pieces are called directly where a whole report cannot show the
 * result, such as the trimmed path, the cache keys or a summary of three phrases.
 */
#include "internal/diagnostics/render.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "async/os_error/os_error.h"
#include "internal/diagnostics/diagnostics.h"
#include "testing/runtime/loop_check.h"
#include "testing/temp_tree/temp_tree.h"

namespace tavik::internal::diagnostics {
namespace {

using async::Async;
using tavik_testing::run_loop;
using tavik_testing::TempTree;

// The four numbers go in as start line, start column, end line, end column, so 3, 2, 7, 3 shows up
// as "3:2-7:3" in a header. The defaults account for the "[0001]" and ": m" that most expected
// texts contain.
Diagnostic diag(Level level, std::string path, int sl, int sc, int el, int ec,
                std::string message = "m", int code = 1) {
  return Diagnostic{level, {std::move(path), {sl, sc}, {el, ec}}, std::move(message), code};
}
Diagnostic error_at(std::string path, int sl, int sc, int el, int ec) {
  return diag(Level::Error, std::move(path), sl, sc, el, ec);
}

// The coroutine captures by reference and writes `out`, so it has to finish inside `run_loop`,
// while the parameters and the local still exist. With the default empty `sources`, an entry whose
// path is not blank is looked up on disk.
std::string render(std::vector<Diagnostic> items, int limit, int context,
                   std::map<std::string, std::string> sources = {},
                   std::optional<std::string> base_dir = std::nullopt) {
  std::string out;
  run_loop([&]() -> Async<void> {
    out = co_await Diagnostics(std::move(items)).render(limit, context, sources, base_dir);
  });
  return out;
}

// "l1\n...\nl10", ten lines without a final line feed.
std::string ten_lines() {
  std::string text;
  // The line feed goes before each line except the first, so the text splits into exactly ten
  // entries. One after "l10" would add an eleventh, empty entry and make "l10" eligible as a
  // context row.
  for (int i = 1; i <= 10; ++i) text += (i > 1 ? "\n" : "") + ("l" + std::to_string(i));
  return text;
}

TEST(Render, Excerpts) {
  struct Case {
    // Each row stores its own `__LINE__`, which the trace prints on failure; otherwise every
    // failing row would be reported at the same assertion in the loop.
    int line;
    std::string text;
    Diagnostic d;
    int context;
    std::string expected;
  };
  // Headers repeat a column exactly as given, even where the marks are cut to the line, so the
  // expected headers need this number spelled out.
  const std::string big = std::to_string(INT_MAX);
  // Caret counts follow from the line length in UTF-16 units. For "abc" and columns 2 to INT_MAX
  // there is one leading space, then carets under b, c and one column past the end, three in all.
  // The emoji line is 3 units long, so from column 3 there are two spaces and two carets: one for
  // x, one past the end.
  const Case cases[] = {
      {__LINE__, ten_lines(), error_at("f", 3, 2, 7, 3), 1,
       "error[0001]: f:3:2-7:3: m\n"
       "   │ l2\n"
       " 3 │ l3\n"
       "   │  ^\n"
       "   ┆\n"
       " 7 │ l7\n"
       "   │ ^^\n"
       "   │ l8"},
      {__LINE__, ten_lines(), error_at("f", 3, 1, 4, 2), 0,
       "error[0001]: f:3:1-4:2: m\n"
       " 3 │ l3\n"
       "   │ ^^\n"
       " 4 │ l4\n"
       "   │ ^"},
      // An end before the start: context before the start, none between, the width from
      // the end line plus the context.
      {__LINE__, ten_lines(), error_at("f", 9, 1, 8, 2), 1,
       "error[0001]: f:9:1-8:2: m\n"
       "   │ l8\n"
       " 9 │ l9\n"
       "   │ ^^\n"
       " 8 │ l8\n"
       "   │ ^\n"
       "   │ l9"},
      // A point: no range in the header, one caret.
      {__LINE__, "let x = 1", error_at("f", 1, 5, 1, 5), 2,
       "error[0001]: f:1:5: m\n"
       " 1 │ let x = 1\n"
       "   │     ^"},
      {__LINE__, "abcdef\nx", error_at("f", 1, 4, 1, 2), 1,
       "error[0001]: f:1:4-2: m\n"
       " 1 │ abcdef\n"
       "   │    ^"},
      {__LINE__, "abcdef\nx", error_at("f", 1, 2, 1, 5), 1,
       "error[0001]: f:1:2-5: m\n"
       " 1 │ abcdef\n"
       "   │  ^^^"},
      // Line 1 has nothing before it; the last line of a text without a final line feed is
      // never a context row.
      {__LINE__, "a\nb", error_at("f", 1, 1, 1, 2), 1,
       "error[0001]: f:1:1-2: m\n"
       " 1 │ a\n"
       "   │ ^"},
      // With a final line feed the last real line has no row after it.
      {__LINE__, "a\nb\n", error_at("f", 2, 1, 2, 2), 1,
       "error[0001]: f:2:1-2: m\n"
       "   │ a\n"
       " 2 │ b\n"
       "   │ ^"},
      // An empty context line carries no trailing blank.
      {__LINE__, "a\n\nc", error_at("f", 1, 1, 1, 2), 1,
       "error[0001]: f:1:1-2: m\n"
       " 1 │ a\n"
       "   │ ^\n"
       "   │"},
      // The gutter is as wide as the last row's number; a wider number is written whole.
      {__LINE__, ten_lines(), error_at("f", 10, 1, 10, 4), 3,
       "error[0001]: f:10:1-4: m\n"
       "   │ l7\n"
       "   │ l8\n"
       "   │ l9\n"
       " 10 │ l10\n"
       "   │ ^^^"},
      // Columns count UTF-16 units: the emoji takes two.
      {__LINE__, "\U0001F600x", error_at("f", 1, 3, 1, 9), 0,
       "error[0001]: f:1:3-9: m\n"
       " 1 │ \U0001F600x\n"
       "   │   ^^"},
      // Marks stop at the line: spaces at most its length, carets at most one past its end.
      {__LINE__, "abc\nd", error_at("f", 1, INT_MAX, 1, INT_MAX), 0,
       "error[0001]: f:1:" + big +
           ": m\n"
           " 1 │ abc\n"
           "   │    ^"},
      {__LINE__, "abc\nd", error_at("f", 1, 2, 1, INT_MAX), 0,
       "error[0001]: f:1:2-" + big +
           ": m\n"
           " 1 │ abc\n"
           "   │  ^^^"},
      {__LINE__, "abc\nd", error_at("f", 1, INT_MIN, 1, 2), 0,
       "error[0001]: f:1:" + std::to_string(INT_MIN) +
           "-2: m\n"
           " 1 │ abc\n"
           "   │ ^^^^"},
      {__LINE__, "ab\ncd\ne", error_at("f", 1, INT_MAX, 2, INT_MAX), 0,
       "error[0001]: f:1:" + big + "-2:" + big +
           ": m\n"
           " 1 │ ab\n"
           "   │   \n"
           " 2 │ cd\n"
           "   │ ^^^"},
      // Rows without a caret, within range, stay as they are.
      {__LINE__, "ab\ncd\ne", error_at("f", 1, 3, 2, 1), 0,
       "error[0001]: f:1:3-2:1: m\n"
       " 1 │ ab\n"
       "   │   \n"
       " 2 │ cd\n"
       "   │ "},
      // Lines outside the text: the first line alone.
      {__LINE__, "a\nb", error_at("f", 0, 1, 0, 2), 1, "error[0001]: f:0:1-2: m"},
      {__LINE__, "a\nb", error_at("f", 3, 1, 3, 2), 1, "error[0001]: f:3:1-2: m"},
      {__LINE__, "a\nb", error_at("f", INT_MIN, 1, INT_MIN, 2), 1,
       "error[0001]: f:" + std::to_string(INT_MIN) + ":1-2: m"},
      {__LINE__, "a\nb", error_at("f", 1, 1, INT_MAX, 2), INT_MAX,
       "error[0001]: f:1:1-" + big + ":2: m"},
      {__LINE__, "a\nb", error_at("f", -1, 1, 2, 2), 1, "error[0001]: f:-1:1-2:2: m"},
      // A huge context stays within the text.
      {__LINE__, "a\nb\nc", error_at("f", 2, 1, 2, 2), INT_MAX,
       "error[0001]: f:2:1-2: m\n"
       "   │ a\n"
       " 2 │ b\n"
       "   │ ^"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The limit of 10 is above the single entry, so no summary is appended, and the text
    // registered under "f" keeps the lookup away from the disk.
    EXPECT_EQ(render({c.d}, 10, c.context, {{"f", c.text}}), c.expected);
  }
}

// A path that is empty or only whitespace yields neither a location nor an excerpt, although 1:1
// would be a valid position. Codes are padded to four digits, so 7 becomes 0007, while 12345 is
// written whole. A line feed in the message passes through unchanged.
TEST(Render, Headers) {
  struct Case {
    int line;
    Diagnostic d;
    std::string expected;
  };
  const Case cases[] = {
      {__LINE__, diag(Level::Warning, "", 1, 1, 1, 1, "unused", 7), "warning[0007]: unused"},
      {__LINE__, diag(Level::Error, " \t\r\n", 1, 1, 1, 1, "m", 12345), "error[12345]: m"},
      {__LINE__, diag(Level::Error, "", 1, 1, 1, 1, "two\nlines", 0), "error[0000]: two\nlines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(render({c.d}, 10, 1), c.expected);
  }
  // Only the returned lookup path is trimmed; the header keeps the leading blank and the line feed
  // of the original.
  const auto [header, path] = format_metadata_and_path(diag(Level::Error, " a.trw\n", 2, 3, 4, 5));
  EXPECT_EQ(header, "error[0001]:  a.trw\n:2:3-4:5");
  EXPECT_EQ(path, "a.trw");
}

// The map knows "f" but not " f ". A lookup by the untrimmed path would miss it and go to the file
// system, and the excerpt would be lost.
TEST(Render, UntrimmedPathIsShownAndTheTrimmedOneLooksUpTheSource) {
  EXPECT_EQ(render({error_at(" f ", 1, 1, 1, 2)}, 10, 0, {{"f", "x"}}),
            "error[0001]:  f :1:1-2: m\n"
            " 1 │ x\n"
            "   │ ^");
}

// Errors use up the limit before warnings get a share. With 3 errors, 2 warnings and limit 4, all
// three errors are shown, one slot remains for w0, and w1 is counted in the summary. A limit of -5
// behaves like 0: nothing is shown and everything is counted.
TEST(Render, LimitsAndSummary) {
  struct Case {
    int line;
    int errors;
    int warnings;
    int limit;
    int shown_errors;
    int shown_warnings;
    std::string summary;
  };
  const Case cases[] = {
      {__LINE__, 0, 0, 10, 0, 0, ""},
      {__LINE__, 3, 2, 4, 3, 1, "There are 1 more warning(s) not shown due to diagnostic limit."},
      {__LINE__, 12, 3, 10, 10, 0,
       "There are 2 more error(s) and 3 more warning(s) not shown due to diagnostic limit."},
      {__LINE__, 1, 0, 0, 0, 0, "There are 1 more error(s) not shown due to diagnostic limit."},
      {__LINE__, 1, 1, -5, 0, 0,
       "There are 1 more error(s) and 1 more warning(s) not shown due to diagnostic limit."},
      {__LINE__, 2, 2, 4, 2, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Warnings first in the list: they still come after every error.
    std::vector<Diagnostic> items;
    // The blank path keeps each entry to a single header line, so the blocks can be compared
    // without sources or files.
    for (int i = 0; i < c.warnings; ++i)
      items.push_back(diag(Level::Warning, "", 1, 1, 1, 1, "w" + std::to_string(i)));
    for (int i = 0; i < c.errors; ++i)
      items.push_back(diag(Level::Error, "", 1, 1, 1, 1, "e" + std::to_string(i)));
    std::vector<std::string> expected;
    for (int i = 0; i < c.shown_errors; ++i)
      expected.push_back("error[0001]: e" + std::to_string(i));
    for (int i = 0; i < c.shown_warnings; ++i)
      expected.push_back("warning[0001]: w" + std::to_string(i));
    // An empty summary must not become a block, or the joined text would end in a stray blank
    // line.
    if (!c.summary.empty()) expected.push_back(c.summary);
    std::string joined;
    // Blocks are separated by one blank line, with nothing before the first or after the last.
    // With no blocks the result stays empty, which is what an empty list must render to.
    for (std::size_t i = 0; i < expected.size(); ++i) joined += (i ? "\n\n" : "") + expected[i];
    EXPECT_EQ(render(items, c.limit, 1), joined);
  }
}

// Three phrases show the comma rule: commas between the earlier ones, "and" before the last. No
// phrases gives `nullopt`, not an empty string.
TEST(Render, SummaryJoinsThreePhrases) {
  EXPECT_EQ(format_truncation_summary({"a", "b", "c"}),
            "There are a, b and c not shown due to diagnostic limit.");
  EXPECT_EQ(format_truncation_summary({}), std::nullopt);
}

// A file that cannot be read costs only its own excerpt: the entry keeps its header, and the
// entries after it are still rendered. The missing path appears twice, and both entries must carry
// the reason.
TEST(Render, FilesFromDiskAndTheirErrors) {
  TempTree dir;
  const std::string file = dir.write("a.trw", "one\ntwo\n");
  const std::string missing = dir.path() + "/missing.trw";
  const std::string text = render(
      {error_at(file, 2, 1, 2, 2), error_at(missing, 1, 1, 1, 1), error_at(missing, 2, 1, 2, 1)},
      10, 0);
  // The expected reason is built from an equal `OSError`, so the test fixes the operation prefix
  // and the quoted path without spelling out the error's own wording.
  const std::string reason =
      async::OSError(ENOENT, "@fs.open(): " + core::quoted(missing)).to_string();
  EXPECT_EQ(text, "error[0001]: " + file + ":2:1-2: m\n 2 │ two\n   │ ^\n\n" +
                      "error[0001]: " + missing + ":1:1: m\n  (error reading file: " + reason +
                      ")\n\nerror[0001]: " + missing + ":2:1: m\n  (error reading file: " + reason +
                      ")");
}

// The base directory serves only to find the file; the header still shows the relative path as
// given.
TEST(Render, ARelativePathIsReadUnderTheBaseDirectory) {
  TempTree dir;
  dir.write("a.trw", "x\n");
  EXPECT_EQ(render({error_at("a.trw", 1, 1, 1, 2)}, 10, 0, {}, dir.path()),
            "error[0001]: a.trw:1:1-2: m\n 1 │ x\n   │ ^");
}

// The file exists with different text, so seeing "given" proves that the map is consulted before
// the disk.
TEST(Render, GivenSourcesWinOverTheFile) {
  TempTree dir;
  const std::string file = dir.write("a.trw", "on disk\n");
  EXPECT_EQ(render({error_at(file, 1, 1, 1, 2)}, 10, 0, {{file, "given"}}),
            "error[0001]: " + file + ":1:1-2: m\n 1 │ given\n   │ ^");
}

TEST(Render, AFileReadOnceIsServedFromTheCacheUnderBothNames) {
  TempTree dir;
  dir.write("a.trw", "x\n");
  const std::string file = dir.path() + "/a.trw";
  // Declared outside the coroutine because both calls must share it and the key checks read it
  // afterwards.
  LineCache cache;
  std::string first, second;
  run_loop([&]() -> Async<void> {
    first = co_await render_diagnostic_entry(error_at("a.trw", 1, 1, 1, 2), cache, 0, dir.path());
    ::unlink(file.c_str());
    // The file has been unlinked by now, so this call can match the first one's excerpt only
    // through the cache.
    second = co_await render_diagnostic_entry(error_at("a.trw", 1, 1, 1, 2), cache, 0, dir.path());
  });
  EXPECT_EQ(first, second);
  // One read is stored under the joined path and under the relative path, so either spelling finds
  // it later.
  EXPECT_EQ(cache.count(file), 1u);
  EXPECT_EQ(cache.count("a.trw"), 1u);
}

// Empty text is one empty line, not zero lines, and a final line feed leaves an empty last entry.
TEST(Render, SplitLines) {
  EXPECT_EQ(split_lines(""), (LineList{""}));
  EXPECT_EQ(split_lines("a\r\nb\n"), (LineList{"a\r", "b", ""}));
}

}  // namespace
}  // namespace tavik::internal::diagnostics
