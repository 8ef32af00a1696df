// One match of a compiled pattern in a subject.
//
// A Match keeps the start and end of every group that the library reported and the pattern's
// group names. It borrows the subject: the string handed to Code::matches must outlive every
// Match taken from the walk (the walk itself need not). Asking for a group that did not take
// part in the match is a programming error and stops the process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::internal::pcre2 {

// Group name -> group number.
using GroupNames = std::map<std::string, int>;

class Match {
 public:
  // `offsets` holds 2 x n values, the start and end of group i at 2i and 2i+1, as the
  // library's output vector holds them (an unset group is all ones, read back as -1);
  // `subject` is the whole subject string; `names` may be null when the pattern names no
  // group.
  Match(std::u16string_view subject, std::span<const std::size_t> offsets,
        std::shared_ptr<const GroupNames> names);

  // Group `group` as a view of the subject; group 0 is the whole match. Stops the process
  // when the group is not below the number reported, or its offsets do not lie within the
  // subject (an unset group), after printing "Invalid index for View" in the latter case.
  std::u16string_view operator[](int group) const;

  std::u16string_view subject() const { return subject_; }
  std::span<const std::int64_t> offsets() const {
    return {heap_offsets_.empty() ? inline_offsets_.data() : heap_offsets_.data(), count_};
  }
  const GroupNames& names() const;

 private:
  // Most patterns have few groups; their offsets live in the Match itself, so that a walk
  // allocates nothing per match.
  static constexpr std::size_t kInlineOffsets = 8;

  std::u16string_view subject_;
  std::size_t count_;
  std::array<std::int64_t, kInlineOffsets> inline_offsets_;
  std::vector<std::int64_t> heap_offsets_;
  std::shared_ptr<const GroupNames> names_;
};

}  // namespace tavik::internal::pcre2
