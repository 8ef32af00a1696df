// Integer parsing with the language's number syntax, and its error `StrConvError`.
//
// Syntax: an optional "+" or "-" (only where the caller allows a sign), then, with base 0, a
// prefix "0x"/"0X" (16), "0o"/"0O" (8) or "0b"/"0B" (2) or none (10; a leading zero alone does
// not select octal); with base 16 an optional "0x"/"0X". Digits are 0-9 and a-z/A-Z (values
// 10-35), each below the base. One "_" may stand between two digits or directly after a prefix.
// Everything else, an empty text or nothing after a prefix fails with "invalid syntax"; a value
// beyond the result type fails with "value out of range".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

// Text form: the bare message ("invalid syntax", "value out of range", "invalid base").
class StrConvError : public Error {
 public:
  explicit StrConvError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  std::string qualified_name() const override {
    return "tarrowlang/core/strconv.StrConvError.StrConvError";
  }
  std::string to_string() const override { return message_; }

 private:
  std::string message_;
};

// A signed 64-bit value; base 0 (detect from the prefix) or 2 to 36.
std::int64_t parse_int64(std::string_view text, int base = 10);

// An unsigned 64-bit value without sign; base 0 or 2 to 36.
std::uint64_t parse_uint64(std::string_view text, int base = 10);

}  // namespace core
