#include "internal/pcre2/matches.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "internal/pcre2/pcre2_error.h"
#include "internal/pcre2/shims.h"

namespace tavik::internal::pcre2 {

void Matches::MatchDataFinalizer::operator()(pcre2_real_match_data_16* data) const {
  tarrow_pcre2_match_data_finalize(data);
}

Matches::Matches(std::size_t end, std::size_t start, bool crlf, int name_count,
                 const char16_t* name_table, int name_entry_size,
                 std::shared_ptr<pcre2_real_code_16> code, std::u16string_view subject,
                 std::shared_ptr<const GroupNames> names,
                 std::unique_ptr<pcre2_real_match_data_16, MatchDataFinalizer> match_data)
    : end_(end),
      start_(start),
      crlf_(crlf),
      name_count_(name_count),
      name_table_(name_table),
      name_entry_size_(name_entry_size),
      code_(std::move(code)),
      subject_(subject),
      names_(std::move(names)),
      match_data_(std::move(match_data)) {}

Matches::Matches(Matches&&) noexcept = default;
Matches& Matches::operator=(Matches&&) noexcept = default;
Matches::~Matches() = default;

std::optional<Match> Matches::next() {
  if (match_data_ == nullptr) return std::nullopt;
  pcre2_match_data_16* data = match_data_.get();
  int rc;
  if (ovector_ == nullptr) {
    rc = tarrow_pcre2_match(code_.get(), subject_.data(), end_, start_, 0, data);
    if (rc == tarrow_pcre2_ERROR_NOMATCH()) {
      finish();
      return std::nullopt;
    }
    ovector_ = tarrow_pcre2_get_ovector_pointer(data);
  } else {
    for (;;) {
      std::size_t start_offset = ovector_[1];
      std::uint32_t options = 0;
      if (ovector_[0] == ovector_[1]) {
        if (ovector_[0] == end_) {
          finish();
          return std::nullopt;
        }
        // After an empty match, first try for a non-empty one at the same place.
        options = tarrow_pcre2_NOTEMPTY_ATSTART() | tarrow_pcre2_ANCHORED();
      } else {
        // A match can end where it began (\K in a lookbehind); move on so it is not found
        // again and again.
        const std::size_t startchar = tarrow_pcre2_get_startchar(data);
        if (start_offset <= startchar) {
          if (startchar >= end_) {
            finish();
            return std::nullopt;
          }
          start_offset = startchar + 1;
        }
      }
      rc = tarrow_pcre2_match(code_.get(), subject_.data(), end_, start_offset, options, data);
      if (rc != tarrow_pcre2_ERROR_NOMATCH()) break;
      if (options == 0) {
        finish();
        return std::nullopt;
      }
      // No non-empty match here: advance by one unit, or over a whole CR LF newline.
      ovector_[1] = start_offset + 1;
      if (crlf_ && end_ >= 1 && start_offset < end_ - 1 && subject_[start_offset] == u'\r' &&
          subject_[start_offset + 1] == u'\n') {
        ovector_[1] += 1;
      }
    }
  }
  if (rc < 0) {
    finish();
    throw Pcre2Error::Code(rc);
  }
  if (rc == 0) {
    // The match data is made from the pattern, so the output vector always has room.
    std::fputs("Ovector was not big enough\n", stderr);
    std::abort();
  }
  if (ovector_[1] < ovector_[0]) {
    finish();
    throw Pcre2Error::LookaroundBSK();
  }
  return Match(subject_, std::span<const std::size_t>(ovector_, 2 * static_cast<std::size_t>(rc)),
               names_);
}

}  // namespace tavik::internal::pcre2
