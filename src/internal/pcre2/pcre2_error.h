// The error of the PCRE2 binding.
//
// Three constructors, each a type of its own so that callers can catch the one they expect:
//   Pcre2Error::Compile       a pattern that does not compile: the library's positive error
//                             code, the offset in the pattern (code units) and the pattern;
//   Pcre2Error::LookaroundBSK a match that ended before it started (\K in a lookaround);
//   Pcre2Error::Code          a negative library result, or a failed pattern query.
// Their text forms carry the library's own message for the code; their JSON form is the
// constructor's qualified name.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"

namespace tavik::internal::pcre2 {

class Pcre2Error : public core::Error {
 public:
  class Compile;
  class LookaroundBSK;
  class Code;
};

class Pcre2Error::Compile : public Pcre2Error {
 public:
  Compile(int code, std::uint64_t offset, std::u16string pattern)
      : code_(code), offset_(offset), pattern_(std::move(pattern)) {}

  int code() const { return code_; }
  std::uint64_t offset() const { return offset_; }
  const std::u16string& pattern() const { return pattern_; }

  std::string qualified_name() const override {
    return "tarrowlang/tavik/internal/pcre2.Pcre2Error.Compile";
  }
  // "Compilation error @ <offset>: <message>", a line feed, the pattern from 10 units before
  // the offset to 10 after it, and below it a caret under the offset.
  std::string to_string() const override;

 private:
  int code_;
  std::uint64_t offset_;
  std::u16string pattern_;
};

class Pcre2Error::LookaroundBSK : public Pcre2Error {
 public:
  std::string qualified_name() const override {
    return "tarrowlang/tavik/internal/pcre2.Pcre2Error.LookaroundBSK";
  }
  std::string to_string() const override { return "Lookaround BSK"; }
};

class Pcre2Error::Code : public Pcre2Error {
 public:
  explicit Code(int code) : code_(code) {}

  int code() const { return code_; }

  std::string qualified_name() const override {
    return "tarrowlang/tavik/internal/pcre2.Pcre2Error.Code";
  }
  // The library's message for the code, or "Unknown error" when it has none.
  std::string to_string() const override;

 private:
  int code_;
};

}  // namespace tavik::internal::pcre2
