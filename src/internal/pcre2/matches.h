// A walk over all matches of a compiled pattern in a subject.
//
// The walk follows the library's global-matching loop: after an empty match it first looks
// for a non-empty match at the same place, then moves on by one code unit (two over a CR LF
// pair when the pattern's newline convention treats it as one newline), so it never loops
// and every position of the subject is tried. It hands the subject's units to the library in
// place: the subject string must outlive the walk and every Match taken from it.
//
// Once next() has returned none or raised, the walk is finished, its match data released,
// and every later next() returns none without calling the library.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "internal/pcre2/match.h"

struct pcre2_real_code_16;
struct pcre2_real_match_data_16;

namespace tavik::internal::pcre2 {

class Matches {
 public:
  Matches(Matches&&) noexcept;
  Matches& operator=(Matches&&) noexcept;
  ~Matches();

  // The next match, or none when there is no further one. Raises Pcre2Error::Code with the
  // library's negative result (a resource limit, say) and Pcre2Error::LookaroundBSK for a
  // match that ends before it starts; the walk is finished in both cases.
  std::optional<Match> next();

 private:
  friend class Code;
  struct MatchDataFinalizer {
    void operator()(pcre2_real_match_data_16* data) const;
  };

  Matches(std::size_t end, std::size_t start, bool crlf, int name_count, const char16_t* name_table,
          int name_entry_size, std::shared_ptr<pcre2_real_code_16> code,
          std::u16string_view subject, std::shared_ptr<const GroupNames> names,
          std::unique_ptr<pcre2_real_match_data_16, MatchDataFinalizer> match_data);

  void finish() { match_data_.reset(); }

  std::size_t end_;
  std::size_t start_;
  bool crlf_;
  std::size_t* ovector_ = nullptr;
  int name_count_;
  const char16_t* name_table_;
  int name_entry_size_;
  std::shared_ptr<pcre2_real_code_16> code_;
  std::u16string_view subject_;
  // The names are the pattern's, the same for every match: read once and shared.
  std::shared_ptr<const GroupNames> names_;
  std::unique_ptr<pcre2_real_match_data_16, MatchDataFinalizer> match_data_;
};

}  // namespace tavik::internal::pcre2
