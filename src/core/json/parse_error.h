// The error of the JSON reader.
//
// One type, ParseError, with five constructors; each has the text and JSON form that users and
// clients see (tool results, route answers, event records). A position counts lines from 1
// (a line ends at a line feed) and columns from 1 in UTF-16 code units.
#pragma once

#include <cstddef>
#include <string>

#include "core/error.h"

namespace core::json {

struct Position {
  std::size_t line = 1;
  std::size_t column = 1;

  friend bool operator==(const Position&, const Position&) = default;
};

class ParseError : public Error {
 public:
  enum class Kind {
    InvalidChar,
    InvalidNumber,
    InvalidIdentEscape,
    InvalidEof,
    DepthLimitExceeded
  };

  // A character that cannot stand where it stands.
  static ParseError invalid_char(Position position, char32_t character);
  // A number that does not follow the grammar, or whose magnitude no double can hold.
  static ParseError invalid_number(Position position, std::string text);
  // A backslash escape inside a string that is not one of the JSON escapes.
  static ParseError invalid_ident_escape(Position position);
  // The text ended inside a value.
  static ParseError invalid_eof();
  // An array or object opened beyond the nesting limit.
  static ParseError depth_limit_exceeded();

  Kind kind() const { return kind_; }
  // Meaningful for InvalidChar, InvalidNumber and InvalidIdentEscape.
  Position position() const { return position_; }
  // Meaningful for InvalidChar.
  char32_t character() const { return character_; }
  // Meaningful for InvalidNumber.
  const std::string& text() const { return text_; }

  std::string qualified_name() const override;
  // "Invalid character 'x' at line 1, column 2", "Invalid number 01 at line 1, column 1",
  // "Invalid escape sequence in identifier at line 1, column 2", "Unexpected end of file",
  // "Depth limit exceeded, please increase the max_nesting_depth parameter".
  std::string to_string() const override;
  // "InvalidEof", "DepthLimitExceeded", ["InvalidChar", {"line", "column"}, "x"],
  // ["InvalidNumber", {"line", "column"}, "01"], ["InvalidIdentEscape", {"line", "column"}].
  nlohmann::ordered_json to_json() const override;

 private:
  explicit ParseError(Kind kind) : kind_(kind) {}

  Kind kind_;
  Position position_;
  char32_t character_ = 0;
  std::string text_;
};

}  // namespace core::json
