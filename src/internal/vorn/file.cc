/*
 * Keeps a source file's text as one string, with lines and segments stored as positions in it.
 * `load` reads the disk and hands the text to `parse`, which rebuilds both tables; diagnostics are
 * then filed by line number into the segments. A segment view holds only the file and an index,
 * and looks its segment up again on each use, so it follows a new parse or fails if the index is
 * gone.
 */
#include "internal/vorn/file.h"

#include "core/error.h"
#include "core/lines.h"
#include "internal/fsx/fsx.h"
#include "internal/fsx/stat.h"

namespace tavik::internal::vorn {

namespace {

const Segment& segment_of(const SegmentView& view) {
  const std::vector<Segment>& segments = view.file->segment_table();
  // A view can outlive the table it was made from, so its index is checked at each use. The sign
  // is tested before the cast to `std::size_t` below, which would turn -1 into a huge number.
  if (view.index < 0 || view.index >= static_cast<std::int64_t>(segments.size())) {
    throw core::Failure("segment " + std::to_string(view.index) + " of " + view.file->path() +
                        " no longer exists: the file has " + std::to_string(segments.size()) +
                        " segments now");
  }
  return segments[static_cast<std::size_t>(view.index)];
}

}  // namespace

std::string SegmentView::content() const {
  const Segment& s = segment_of(*this);
  std::string out;
  for (std::int64_t j = 0; j < s.count; ++j) {
    if (j > 0) out += '\n';
    out += file->line(static_cast<std::size_t>(s.offset + j));
  }
  return out;
}

Diagnostics SegmentView::diagnostics() const {
  return segment_of(*this).diagnostics;
}

Async<void> SegmentView::replace(std::string text) const {
  // The view may be a temporary of the caller's expression: hold the file for the whole run.
  std::shared_ptr<File> target = file;
  co_await target->replace_segment(index, std::move(text));
}

std::shared_ptr<File> File::create(std::string path) {
  // The constructor is private, so `std::make_shared` could not call it. `segments()` needs the
  // shared owner made here for `shared_from_this()`.
  return std::shared_ptr<File>(new File(std::move(path)));
}

std::vector<std::string_view> File::lines() const {
  std::vector<std::string_view> out;
  out.reserve(lines_.size());
  for (std::size_t i = 0; i < lines_.size(); ++i) out.push_back(line(i));
  return out;
}

std::vector<SegmentView> File::segments() {
  std::vector<SegmentView> views;
  for (std::size_t i = 1; i < segments_.size(); ++i) {
    views.push_back({shared_from_this(), static_cast<std::int64_t>(i)});
  }
  return views;
}

Async<void> File::load() {
  // An `mtime_` of 0 means never loaded, so the first call always reads.
  if (mtime_ != 0 && fsx::stat(path_).mtime() == mtime_) co_return;
  std::string text = co_await fsx::read_file(path_);
  // Comes after the read has succeeded; a read that throws leaves content, lines and segments as
  // they were.
  parse(std::move(text));
  mtime_ = fsx::stat(path_).mtime();
}

void File::parse(std::string text) {
  content_ = std::move(text);
  lines_.clear();
  for (const std::string_view line : core::split_lines(content_)) {
    // Offsets are measured against `content_`, so the text must be moved in before it is split.
    lines_.emplace_back(static_cast<std::size_t>(line.data() - content_.data()), line.size());
  }
  segments_.clear();
  std::int64_t first = 0;
  const std::int64_t n = static_cast<std::int64_t>(lines_.size());
  for (std::int64_t i = 0; i < n; ++i) {
    if (line(static_cast<std::size_t>(i)).starts_with(kSegmentMarker)) {
      segments_.emplace_back(first, i - first);
      first = i;
    }
  }
  // The last segment has no marker after it to close it, so it is added here.
  segments_.emplace_back(first, n - first);
}

void File::add_diagnostic(const Diagnostic& diagnostic) {
  if (diagnostic.loc.path != path_) {
    throw core::Failure("Diagnostic path does not match file path");
  }
  const std::int64_t line = diagnostic.loc.start.line;
  for (Segment& s : segments_) {
    if (s.offset + 1 <= line && line <= s.offset + s.count) {
      s.diagnostics.push(diagnostic);
      return;
    }
  }
}

void File::clear_diagnostics() {
  for (Segment& s : segments_) s.diagnostics.clear();
}

}  // namespace tavik::internal::vorn
