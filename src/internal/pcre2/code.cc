/*
 * Turns patterns into Code objects through the library's C interface and gathers what a walk needs
 * before its first match. Code::matches cuts the range, allocates match data, queries the pattern
 * for its newline convention and names, and hands the lot to Matches, which does the matching. A
 * failed call into the library leaves as a Pcre2Error exception.
 */
#include "internal/pcre2/code.h"

#include <algorithm>
#include <string>

#include "core/utf16.h"
#include "internal/pcre2/shims.h"

namespace tavik::internal::pcre2 {

namespace {

// The library returns a status and writes the answer through the pointer, so `value` counts only
// when the status is 0.
std::uint32_t query_uint32(const pcre2_code_16* code, std::uint32_t item) {
  std::uint32_t value = 0;
  const int rc = tarrow_pcre2_pattern_info_uint32(code, item, &value);
  if (rc != 0) throw Pcre2Error::Code(rc);
  return value;
}

}  // namespace

Code compile(std::u16string_view pattern) {
  int error_code = 0;
  std::size_t error_offset = 0;
  CodeHandle code =
      tarrow_pcre2_compile(pattern.data(), pattern.size(), 0, &error_code, &error_offset);
  if (code != nullptr) return Code(std::move(code));
  // The error takes its own copy of the pattern, since the caller's view may be gone by the time
  // the exception is caught.
  if (error_code >= 1) throw Pcre2Error::Compile(error_code, error_offset, std::u16string(pattern));
  throw Pcre2Error::Code(error_code);
}

Pcre2Newline Code::newline() const {
  const std::uint32_t value = query_uint32(code_.get(), tarrow_pcre2_INFO_NEWLINE());
  if (value == tarrow_pcre2_NEWLINE_CR()) return Pcre2Newline::CR;
  if (value == tarrow_pcre2_NEWLINE_LF()) return Pcre2Newline::LF;
  if (value == tarrow_pcre2_NEWLINE_CRLF()) return Pcre2Newline::CRLF;
  if (value == tarrow_pcre2_NEWLINE_ANY()) return Pcre2Newline::ANY;
  if (value == tarrow_pcre2_NEWLINE_ANYCRLF()) return Pcre2Newline::ANYCRLF;
  return Pcre2Newline::NUL;
}

int Code::name_count() const {
  return static_cast<int>(query_uint32(code_.get(), tarrow_pcre2_INFO_NAMECOUNT()));
}

int Code::name_entry_size() const {
  return static_cast<int>(query_uint32(code_.get(), tarrow_pcre2_INFO_NAMEENTRYSIZE()));
}

// The table lies inside the compiled pattern, so the pointer is good only while some owner keeps
// that pattern alive.
const char16_t* Code::name_table() const {
  const char16_t* table = nullptr;
  const int rc =
      tarrow_pcre2_pattern_info_uint16_pointer(code_.get(), tarrow_pcre2_INFO_NAMETABLE(), &table);
  if (rc != 0) throw Pcre2Error::Code(rc);
  return table;
}

Matches Code::matches(std::u16string_view string, std::size_t start, std::size_t end) const {
  // A view never reaches past its string, so neither may the library.
  end = std::min(end, string.size());
  // Must follow the cut of `end`: for 11 units, bounds 20 and 30 both become 11, an empty range.
  start = std::min(start, end);
  std::unique_ptr<pcre2_match_data_16, Matches::MatchDataFinalizer> data(
      tarrow_pcre2_match_data_create_from_pattern(code_.get()));
  if (data == nullptr) throw Pcre2Error::Code(tarrow_pcre2_ERROR_NOMEMORY());
  const Pcre2Newline nl = newline();
  const bool crlf =
      nl == Pcre2Newline::CRLF || nl == Pcre2Newline::ANY || nl == Pcre2Newline::ANYCRLF;
  const int count = name_count();
  const char16_t* table = name_table();
  const int entry_size = name_entry_size();
  // Entry j: the group number, then the name up to a zero unit.
  std::shared_ptr<GroupNames> names;
  // Stays null for a pattern without names, which Match::names() answers with an empty map.
  if (count > 0) names = std::make_shared<GroupNames>();
  for (int j = 0; j < count; ++j) {
    // With names ab and c an entry is 4 units, so entry 1 starts at unit 4. If a name occurs
    // twice, the later entry's number replaces the earlier one in the map.
    const char16_t* entry = table + static_cast<std::size_t>(j) * entry_size;
    const std::u16string_view name(entry + 1);
    (*names)[core::utf16::to_utf8(name)] = entry[0];
  }
  return Matches(end, start, crlf, count, table, entry_size, code_, string, std::move(names),
                 std::move(data));
}

}  // namespace tavik::internal::pcre2
