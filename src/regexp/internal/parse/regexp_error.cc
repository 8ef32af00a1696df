/*
 * Turns a parse error into text: the kind's name comes from a switch, and the message wraps it
 * together with the quoted fragment.
 */
#include "regexp/internal/parse/regexp_error.h"

namespace regexp::internal::parse {

std::string_view err_name(Err err) {
  switch (err) {
    case Err::InternalError:
      return "InternalError";
    case Err::InvalidCharClass:
      return "InvalidCharClass";
    case Err::InvalidEscape:
      return "InvalidEscape";
    case Err::InvalidNamedCapture:
      return "InvalidNamedCapture";
    case Err::InvalidRepeatOp:
      return "InvalidRepeatOp";
    case Err::InvalidRepeatSize:
      return "InvalidRepeatSize";
    case Err::MissingBracket:
      return "MissingBracket";
    case Err::MissingParenthesis:
      return "MissingParenthesis";
    case Err::MissingRepeatArgument:
      return "MissingRepeatArgument";
    case Err::TrailingBackslash:
      return "TrailingBackslash";
    case Err::UnexpectedParenthesis:
      return "UnexpectedParenthesis";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new kind lacks a case.
  return "InternalError";
}

std::string RegexpError::to_string() const {
  std::string out = "RegexpError(err=";
  out += err_name(err_);
  out += ", source_fragment=";
  // Quoting escapes the fragment, so quotes or control characters from the pattern cannot break
  // the message.
  out += core::quoted(source_fragment_);
  out += ")";
  return out;
}

}  // namespace regexp::internal::parse
