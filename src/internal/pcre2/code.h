// Compiled patterns of the 16-bit PCRE2 library.
//
// compile() turns a pattern of UTF-16 code units into a Code, always without options: no
// UTF or UCP mode, so every code unit is one character to the pattern (a character above
// U+FFFF is two, each a surrogate of category Cs), \p tests the unit's own value and \s, \w
// and case folding know only ASCII. No JIT, and the library's default limits apply.
//
// A Code is immutable and cheap to copy (copies share the compiled pattern, which is freed
// with the last of them); each walk over a subject (matches()) has match data of its own.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "internal/pcre2/matches.h"
#include "internal/pcre2/pcre2_error.h"

struct pcre2_real_code_16;

namespace tavik::internal::pcre2 {

// The newline convention of a compiled pattern.
enum class Pcre2Newline { CR, LF, CRLF, ANY, ANYCRLF, NUL };

class Code {
 public:
  // A walk over the matches in `subject`.
  Matches matches(std::u16string_view subject) const { return matches(subject, 0, subject.size()); }

  // A walk over the matches in string[start, end). The library sees the units before `start`
  // (a lookbehind may read them) but none from `end` on. Raises Pcre2Error::Code when a
  // pattern query fails. `end` is cut to the string's size and `start` to `end`.
  Matches matches(std::u16string_view string, std::size_t start, std::size_t end) const;

  // Pattern queries; each raises Pcre2Error::Code with the library's result when it fails.
  Pcre2Newline newline() const;
  int name_count() const;
  // Entries of name_entry_size() units: the group number, then the name ended by a zero unit.
  const char16_t* name_table() const;
  int name_entry_size() const;

 private:
  friend Code compile(std::u16string_view pattern);
  explicit Code(std::shared_ptr<pcre2_real_code_16> code) : code_(std::move(code)) {}

  std::shared_ptr<pcre2_real_code_16> code_;
};

// Compiles `pattern` with no options. Raises Pcre2Error::Compile with the library's error
// code and offset, or Pcre2Error::Code when the library reports a code of 0 or below.
Code compile(std::u16string_view pattern);

}  // namespace tavik::internal::pcre2
