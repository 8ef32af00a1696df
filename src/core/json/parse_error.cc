/*
 * Builds the JSON reader's errors and renders each as a qualified name, a sentence and a JSON
 * value. A factory sets the kind first and then just the fields which that kind uses. The
 * renderers switch on the kind, so a field left at its default is not shown.
 */
#include "core/json/parse_error.h"

#include "core/utf8.h"

namespace core::json {
namespace {

// The name ends the qualified name and is the whole JSON form of the kinds without data. The array
// forms in `to_json` spell their names out again, so a renamed kind must change in both places.
const char* constructor_name(ParseError::Kind kind) {
  switch (kind) {
    case ParseError::Kind::InvalidChar:
      return "InvalidChar";
    case ParseError::Kind::InvalidNumber:
      return "InvalidNumber";
    case ParseError::Kind::InvalidIdentEscape:
      return "InvalidIdentEscape";
    case ParseError::Kind::InvalidEof:
      return "InvalidEof";
    case ParseError::Kind::DepthLimitExceeded:
      return "DepthLimitExceeded";
  }
  return "InvalidEof";
}

std::string at(Position p) {
  return " at line " + std::to_string(p.line) + ", column " + std::to_string(p.column);
}

nlohmann::ordered_json position_json(Position p) {
  // An ordered object keeps "line" before "column" in the written text.
  return {{"line", p.line}, {"column", p.column}};
}

}  // namespace

ParseError ParseError::invalid_char(Position position, char32_t character) {
  ParseError e(Kind::InvalidChar);
  e.position_ = position;
  e.character_ = character;
  return e;
}

ParseError ParseError::invalid_number(Position position, std::string text) {
  ParseError e(Kind::InvalidNumber);
  e.position_ = position;
  e.text_ = std::move(text);
  return e;
}

ParseError ParseError::invalid_ident_escape(Position position) {
  ParseError e(Kind::InvalidIdentEscape);
  e.position_ = position;
  return e;
}

ParseError ParseError::invalid_eof() {
  return ParseError(Kind::InvalidEof);
}

ParseError ParseError::depth_limit_exceeded() {
  return ParseError(Kind::DepthLimitExceeded);
}

std::string ParseError::qualified_name() const {
  return std::string("tarrowlang/core/json.ParseError.") + constructor_name(kind_);
}

std::string ParseError::to_string() const {
  switch (kind_) {
    case Kind::InvalidChar:
      return "Invalid character " + char_literal(character_) + at(position_);
    case Kind::InvalidNumber:
      return "Invalid number " + text_ + at(position_);
    case Kind::InvalidIdentEscape:
      return "Invalid escape sequence in identifier" + at(position_);
    case Kind::InvalidEof:
      return "Unexpected end of file";
    case Kind::DepthLimitExceeded:
      return "Depth limit exceeded, please increase the max_nesting_depth parameter";
  }
  return qualified_name();
}

nlohmann::ordered_json ParseError::to_json() const {
  switch (kind_) {
    case Kind::InvalidChar: {
      std::string character;
      utf8::append(character, character_);
      return nlohmann::ordered_json::array(
          {"InvalidChar", position_json(position_), std::move(character)});
    }
    case Kind::InvalidNumber:
      return nlohmann::ordered_json::array({"InvalidNumber", position_json(position_), text_});
    case Kind::InvalidIdentEscape:
      return nlohmann::ordered_json::array({"InvalidIdentEscape", position_json(position_)});
    case Kind::InvalidEof:
    case Kind::DepthLimitExceeded:
      // Kinds without data leave the switch and become a bare string, not an array of one element.
      break;
  }
  return constructor_name(kind_);
}

}  // namespace core::json
