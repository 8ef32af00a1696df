// Writing JSON values as text.
//
// The library's writer: compact (no blank, no line break) by default, 2-space indented where
// the owner asks for it. Keys come in insertion order, "/" is not escaped, non-ASCII text is
// written as UTF-8, and writing never fails: a byte sequence in a string that is not UTF-8
// (which the reader never produces) is written as U+FFFD.
//
// The writer would write a NaN or an infinity as null. Owners that hold doubles build their
// values with number_or_name, which never stores a non-finite number.
#pragma once

#include <cstddef>
#include <string>

#include "core/json/json.h"

namespace core::json {

// The compact text of `value`.
std::string write(const Json& value);

// The text of `value` indented by 2 blanks per level, keys followed by ": ".
std::string write_pretty(const Json& value);

// The start of a text and its whole length.
struct TextHead {
  std::string head;
  std::size_t size = 0;
};

// The first `limit` bytes of `write_pretty(value)` and the length of all of it, without
// holding more of the text than that: for showing a large value in part.
TextHead write_pretty_head(const Json& value, std::size_t limit);

// `d` as a JSON value: a number when finite (an integer when integral and within 64 bits, so
// that it is written without fraction), else the string "NaN", "Infinity" or "-Infinity".
Json number_or_name(double d);

}  // namespace core::json
