// Segment replacement: `File::replace_segment` and `File::replace_segments`.
#include <exception>
#include <map>

#include "async/fs/file.h"
#include "core/error.h"
#include "internal/fsx/fsx.h"
#include "internal/fsx/regular_file.h"
#include "internal/fsx/stat.h"
#include "internal/vorn/file.h"

namespace tavik::internal::vorn {

Async<void> File::replace_segment(std::int64_t index, std::string text) {
  std::vector<std::pair<std::int64_t, std::string>> texts;
  texts.emplace_back(index, std::move(text));
  co_await replace_segments(std::move(texts));
}

Async<void> File::replace_segments(std::vector<std::pair<std::int64_t, std::string>> texts) {
  if (texts.empty()) co_return;
  // Two replacements that overlapped would each build from the same old lines, and the later
  // write would silently undo the earlier one.
  co_await replace_turn_.acquire();
  async::Permit turn(replace_turn_);

  const std::int64_t n = static_cast<std::int64_t>(segments_.size());
  std::map<std::int64_t, std::string> by_index;
  for (auto& [index, text] : texts) {
    if (index < 0 || index >= n) {
      throw core::Failure("segment index " + std::to_string(index) + " out of range [0, " +
                          std::to_string(n) + ") in " + path_);
    }
    by_index[index] = std::move(text);
  }
  // A file edited since it was read (by the user, during a long repair) must not lose the
  // edit to a text built from the old lines.
  async::fs::File file = co_await fsx::open_regular(path_, async::fs::OpenMode::Read);
  const async::io::Data on_disk = co_await file.read_all();
  file.close();
  if (on_disk.to_bytesview().view() != content_) {
    throw core::Failure("the file " + path_ +
                        " changed on disk since it was read; the segment was not replaced");
  }

  const std::int64_t line_count = static_cast<std::int64_t>(lines_.size());
  std::string joined;
  bool first_piece = true;
  auto append = [&](std::string_view piece) {
    if (!first_piece) joined += '\n';
    joined += piece;
    first_piece = false;
  };
  for (std::int64_t s = 0; s < n; ++s) {
    if (auto it = by_index.find(s); it != by_index.end()) {
      append(it->second);
      continue;
    }
    const Segment& segment = segments_[static_cast<std::size_t>(s)];
    for (std::int64_t j = 0; j < segment.count; ++j) {
      const std::int64_t k = segment.offset + j;
      if (k < 0 || k >= line_count) {
        throw core::Failure("segment.offset + i (" + std::to_string(k) + ") out of bounds [0, " +
                            std::to_string(line_count) + ")");
      }
      append(line(static_cast<std::size_t>(k)));
    }
  }

  co_await fsx::write_to_file(path_, joined);
  parse(std::move(joined));
  mtime_ = fsx::stat(path_).mtime();
}

}  // namespace tavik::internal::vorn
