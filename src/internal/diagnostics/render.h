// The text report of a `Diagnostics` list, in the pieces `Diagnostics::render` is made of.
//
// An entry is a header line, "error[0042]: src/a.trw:3:5-9: message", then an excerpt: the
// numbered start (and end) line with caret marks under the range and `context` unnumbered lines
// around it, behind a gutter and the rule " │ ". Lines and columns count from 1, columns in
// UTF-16 code units, and the end column is the one after the range. The report:
//
//   error[0001]: a.trw:2:5-8: unknown name
//      │ let x = 1
//    2 │ let foo = y
//      │     ^^^
//      │ print(foo)
//
//   There are 1 more warning(s) not shown due to diagnostic limit.
//
// Marks never reach beyond their line: the leading spaces stop at its end and the carets at
// one column past it, so a wild column costs nothing. A range whose lines lie outside the
// text gets no excerpt, only its header line. All arithmetic is 64-bit.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "async/async.h"
#include "internal/diagnostics/diagnostics.h"

namespace tavik::internal::diagnostics {

// The lines of one source: its text cut at every "\n" (a "\r" before it stays).
using LineList = std::vector<std::string>;
LineList split_lines(std::string_view text);

// Path to lines, for one render call: the caller's sources and every file read meanwhile.
using LineCache = std::map<std::string, std::shared_ptr<const LineList>>;

// The errors and the warnings of a list, each in list order.
struct Partition {
  std::deque<Diagnostic> errors;
  std::deque<Diagnostic> warnings;
};
Partition partition_diagnostics(const Diagnostics& diagnostics);

// At most `limit` diagnostics, errors first, taken from the fronts of the queues, which then
// hold what is not shown. Nothing for a limit of 0 or less.
std::vector<Diagnostic> take_limited_diagnostics(std::deque<Diagnostic>& errors,
                                                 std::deque<Diagnostic>& warnings,
                                                 std::int64_t limit);

// The header ("error[0007]", then ": path:line:col..." when the path is not blank) and the
// path trimmed of " \n\r\t".
struct MetadataAndPath {
  std::string header;
  std::string path;
};
MetadataAndPath format_metadata_and_path(const Diagnostic& diagnostic);

// The excerpt rows of the diagnostic in `lines`, joined with "\n"; empty when its start line,
// or for a range across lines its start or end line, lies outside the text.
std::string render_range_lines(const Diagnostic& diagnostic, const LineList& lines,
                               std::int64_t context);
std::string render_single_line_range(const Diagnostic& diagnostic, const LineList& lines,
                                     std::int64_t context);
std::string render_multi_line_range(const Diagnostic& diagnostic, const LineList& lines,
                                    std::int64_t context);

// One entry: the header, ": ", the message, then the excerpt. The source comes from `cache`
// under the trimmed path, else from the file (under `base_dir` for a relative path), which
// is then cached; an unreadable file gives "  (error reading file: <error>)" instead of the
// excerpt. Fails only when the caller is cancelled.
async::Async<std::string> render_diagnostic_entry(const Diagnostic& diagnostic, LineCache& cache,
                                                  std::int64_t context,
                                                  std::optional<std::string> base_dir);

// "There are 2 more error(s) and 3 more warning(s) not shown due to diagnostic limit.", or
// nothing for no phrases.
std::optional<std::string> format_truncation_summary(const std::vector<std::string>& phrases);

}  // namespace tavik::internal::diagnostics
