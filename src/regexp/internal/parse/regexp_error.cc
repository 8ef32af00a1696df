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
  return "InternalError";
}

std::string regexp_error_text(std::string_view kind, std::string_view source_fragment) {
  std::string out = "RegexpError(err=";
  out += kind;
  out += ", source_fragment=";
  out += core::quoted(source_fragment);
  out += ")";
  return out;
}

std::string RegexpError::to_string() const {
  return regexp_error_text(err_name(err_), source_fragment_);
}

}  // namespace regexp::internal::parse
