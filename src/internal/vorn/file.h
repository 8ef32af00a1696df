// One source file of a project, split into top-level segments that collect the compiler's
// diagnostics, and `SegmentView`, the handle through which tools read and replace a segment.
//
// A segment begins at a line that starts with "///|"; segment 0 holds the lines before the
// first such line (none when the file starts with one), so the segments always tile the lines.
// Only segments 1 and on are offered to callers. `lines` are the pieces of `content` between
// "\n" characters, kept as offsets into it (a "\r" before a "\n" stays on its line).
//
// Files are shared: every `File` lives in a `std::shared_ptr` made by `File::create`, and the
// model, the views and the tools all hold the same object. Replacements of one file take
// turns, each built from the lines the previous one wrote, and refuse to write over a file
// that changed on disk since it was read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "async/async.h"
#include "async/semaphore/semaphore.h"
#include "internal/diagnostics/diagnostics.h"

namespace tavik::internal::vorn {

using async::Async;
using diagnostics::Diagnostic;
using diagnostics::Diagnostics;

// The text at the start of a line that opens a top-level segment.
inline constexpr std::string_view kSegmentMarker = "///|";

struct Segment {
  Segment(std::int64_t offset, std::int64_t count) : offset(offset), count(count) {}

  // Index of the segment's first line, and its number of lines (0 for an empty segment 0).
  std::int64_t offset;
  std::int64_t count;
  // The diagnostics filed under this segment; a new, empty list after every parse.
  Diagnostics diagnostics;
};

class File;

// One segment of one file, by index. It reads the file's current segments whenever it is
// used, so after a parse it names whatever segment then has its index.
struct SegmentView {
  std::shared_ptr<File> file;
  std::int64_t index = 0;

  // The segment's lines joined with "\n", without a final newline. Raises `core::Failure`
  // when the file no longer has a segment of this index.
  std::string content() const;
  // The segment's own list (not a copy); raises like `content`.
  Diagnostics diagnostics() const;
  // `File::replace_segment` of this index.
  Async<void> replace(std::string text) const;
};

class File : public std::enable_shared_from_this<File> {
 public:
  // A file that was never loaded: mtime 0, empty content, no lines and no segments.
  static std::shared_ptr<File> create(std::string path);

  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Modification time in whole seconds as of the last load or write; 0 when never loaded.
  std::int64_t mtime() const { return mtime_; }
  const std::string& path() const { return path_; }
  const std::string& content() const { return content_; }

  std::size_t line_count() const { return lines_.size(); }
  // Line i (from 0), a view into `content` valid until the next parse.
  std::string_view line(std::size_t i) const {
    return std::string_view(content_).substr(lines_[i].first, lines_[i].second);
  }
  std::vector<std::string_view> lines() const;
  // Every segment, segment 0 included.
  const std::vector<Segment>& segment_table() const { return segments_; }

  // Views of the segments 1 to n - 1, in order; none for a file of one segment.
  std::vector<SegmentView> segments();

  // Brings the file up to date with the disk: a file whose modification time is still the
  // recorded one is not read again (the granularity is one second). Raises `errno_::Errno`
  // from a status query, `OSError` from the read, `core::utf8::Malformed` for text that is
  // not UTF-8; nothing changes when the failure comes before the parse.
  Async<void> load();

  // Takes the text as the content and splits it into lines and segments, dropping every
  // diagnostic filed so far. No I/O; cannot fail.
  void parse(std::string text);

  // Files the diagnostic under the first segment that holds its start line; one whose line
  // lies in no segment is dropped. Raises `core::Failure` "Diagnostic path does not match
  // file path" unless its path is exactly this file's.
  void add_diagnostic(const Diagnostic& diagnostic);
  void clear_diagnostics();

  // Rewrites segment `index` (0 to n - 1) with `text` on disk and parses the new content.
  // Replacements of one file run one at a time. Raises `core::Failure`, writing nothing, when
  // the index names no segment or the file on disk no longer holds `content` (edited since it
  // was read); raises the errors of the read, the write and the status query.
  Async<void> replace_segment(std::int64_t index, std::string text);
  // Rewrites several segments in one write: each index (0 to n - 1, of the segments as they
  // stand) takes its text in place of its lines, so no text can shift or join another however
  // it begins; of two texts for one index the later counts. Nothing for an empty list. Raises
  // like `replace_segment`.
  Async<void> replace_segments(std::vector<std::pair<std::int64_t, std::string>> texts);

 private:
  explicit File(std::string path) : path_(std::move(path)) {}

  std::int64_t mtime_ = 0;
  std::string path_;
  std::string content_;
  // (offset, length) of each line in `content_`.
  std::vector<std::pair<std::size_t, std::size_t>> lines_;
  std::vector<Segment> segments_;
  async::Semaphore replace_turn_{1};
};

}  // namespace tavik::internal::vorn
