/*
 * Copies the library's offsets into a Match and serves groups as views of the subject. The copy
 * matters because the walk reuses one output vector, so a later next() would otherwise change
 * earlier matches.
 */
#include "internal/pcre2/match.h"

#include <cstdio>
#include <cstdlib>

namespace tavik::internal::pcre2 {

Match::Match(std::u16string_view subject, std::span<const std::size_t> offsets,
             std::shared_ptr<const GroupNames> names)
    : subject_(subject), count_(offsets.size()), names_(std::move(names)) {
  std::int64_t* out = inline_offsets_.data();
  // Eight values fit inline: the whole match and three groups. offsets() picks the heap when that
  // vector is not empty, so it must stay empty here otherwise.
  if (offsets.size() > kInlineOffsets) {
    heap_offsets_.resize(offsets.size());
    out = heap_offsets_.data();
  }
  // A 64-bit offset read as a signed value: the library's unset marker becomes -1.
  for (std::size_t i = 0; i < offsets.size(); ++i) out[i] = static_cast<std::int64_t>(offsets[i]);
}

const GroupNames& Match::names() const {
  static const GroupNames none;
  return names_ == nullptr ? none : *names_;
}

std::u16string_view Match::operator[](int group) const {
  const std::span<const std::int64_t> all = offsets();
  // With 6 offsets, group 2 needs index 5 and passes; group 3 needs index 7 and stops the process.
  if (group < 0 || static_cast<std::size_t>(group) * 2 + 1 >= all.size()) {
    std::fprintf(stderr, "Invalid group index %d\n", group);
    std::abort();
  }
  const std::int64_t start = all[2 * group];
  const std::int64_t end = all[2 * group + 1];
  if (start < 0 || end < start || static_cast<std::uint64_t>(end) > subject_.size()) {
    std::fputs("Invalid index for View\n", stderr);
    std::abort();
  }
  return subject_.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace tavik::internal::pcre2
