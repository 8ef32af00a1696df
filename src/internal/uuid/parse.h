// Reading a `Uuid` back from its text form, for ids that arrive as text (in request paths).
//
// The text must be exactly 8-4-4-4-12 hexadecimal digits, either case, with "-" between the
// groups and nothing around them: no braces, no prefix, no white space, no form without dashes.
// The version and variant digits are not checked, so any 128-bit value reads back. A failure
// names what went wrong and carries the rest of the text from the place of the failure on.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "internal/uuid/uuid.h"

namespace tavik::internal::uuid {

class ParseError : public core::Error {
 public:
  enum class Kind {
    // The text ended where a digit was due.
    UnexpectedEnd,
    // A "-" was due and something else, or the end, came.
    MissingDash,
    // A character that is no hexadecimal digit stood where a digit was due.
    InvalidOctet,
    // The text goes on after the last digit.
    ExtraContent,
  };

  ParseError(Kind kind, std::string rest) : kind_(kind), rest_(std::move(rest)) {}

  Kind kind() const { return kind_; }
  // The text from the failure on (empty for `UnexpectedEnd`).
  const std::string& rest() const { return rest_; }

  std::string qualified_name() const override;
  // "UnexpectedEnd", or the kind's name and the quoted rest in parentheses.
  std::string to_string() const override;

 private:
  Kind kind_;
  std::string rest_;
};

// Raises `ParseError`.
Uuid parse(std::string_view text);

}  // namespace tavik::internal::uuid
