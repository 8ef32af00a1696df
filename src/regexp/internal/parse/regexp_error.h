// The error of a malformed pattern: one of eleven kinds and the rest of the pattern from the
// point where parsing stopped.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace regexp::internal::parse {

// InternalError is part of the type, but no pattern produces it.
enum class Err {
  InternalError,
  InvalidCharClass,
  InvalidEscape,
  InvalidNamedCapture,
  InvalidRepeatOp,
  InvalidRepeatSize,
  MissingBracket,
  MissingParenthesis,
  MissingRepeatArgument,
  TrailingBackslash,
  UnexpectedParenthesis,
};

// The kind's name alone, for example "InvalidRepeatOp".
std::string_view err_name(Err err);

// Text form "RegexpError(err=<kind>, source_fragment=<quoted fragment>)"; JSON form the
// qualified name.
class RegexpError : public core::Error {
 public:
  // `source_fragment` is UTF-8: the pattern from the failure point to its end.
  RegexpError(Err err, std::string source_fragment)
      : err_(err), source_fragment_(std::move(source_fragment)) {}

  Err err() const { return err_; }
  const std::string& source_fragment() const { return source_fragment_; }

  std::string qualified_name() const override {
    return "tarrowlang/regexp/internal/parse.RegexpError.RegexpError";
  }
  std::string to_string() const override;

 private:
  Err err_;
  std::string source_fragment_;
};

}  // namespace regexp::internal::parse
