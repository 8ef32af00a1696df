#include "internal/pcre2/match.h"

#include <cstdio>
#include <cstdlib>

namespace tavik::internal::pcre2 {

std::u16string_view Match::operator[](int group) const {
  if (group < 0 || static_cast<std::size_t>(group) * 2 + 1 >= offsets_.size()) {
    std::fprintf(stderr, "Invalid group index %d\n", group);
    std::abort();
  }
  const std::int64_t start = offsets_[2 * group];
  const std::int64_t end = offsets_[2 * group + 1];
  if (start < 0 || end < start || static_cast<std::uint64_t>(end) > subject_.size()) {
    std::fputs("Invalid index for View\n", stderr);
    std::abort();
  }
  return subject_.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace tavik::internal::pcre2
