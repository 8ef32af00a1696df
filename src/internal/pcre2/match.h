// One match of a compiled pattern in a subject.
//
// A Match keeps the start and end of every group that the library reported and the pattern's
// group names. It borrows the subject: the string handed to Code::matches must outlive every
// Match taken from the walk. Asking for a group that did not take part in the match is a
// programming error and stops the process.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::internal::pcre2 {

class Match {
 public:
  // `offsets` holds 2 x n values, the start and end of group i at 2i and 2i+1 (-1 when the
  // group is unset); `subject` is the whole subject string.
  Match(std::u16string_view subject, std::vector<std::int64_t> offsets,
        std::map<std::string, int> names)
      : subject_(subject), offsets_(std::move(offsets)), names_(std::move(names)) {}

  // Group `group` as a view of the subject; group 0 is the whole match. Stops the process
  // when the group is not below the number reported, or its offsets do not lie within the
  // subject (an unset group), after printing "Invalid index for View" in the latter case.
  std::u16string_view operator[](int group) const;

  std::u16string_view subject() const { return subject_; }
  const std::vector<std::int64_t>& offsets() const { return offsets_; }
  // Group name -> group number.
  const std::map<std::string, int>& names() const { return names_; }

 private:
  std::u16string_view subject_;
  std::vector<std::int64_t> offsets_;
  std::map<std::string, int> names_;
};

}  // namespace tavik::internal::pcre2
