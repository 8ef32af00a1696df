// The common base of every error the program raises.
//
// Errors are exceptions. Each error type belongs to a package and has one or more named
// constructors; its qualified name is "<package>.<Type>.<Constructor>", for instance
// "tarrowlang/async/os_error.OSError.OSError". A type may give its own text form and its own
// JSON form; where it does not, both default to the qualified name. Those two forms are what
// users, clients and log records see, so they never fail. The forms of whatever a `catch (...)`
// holds, `Error` or not, are in core/error_forms.h.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace core {

class Error : public std::exception {
 public:
  // "<package>.<Type>.<Constructor>".
  virtual std::string qualified_name() const = 0;

  // The error's text; the qualified name unless the type has a text form of its own.
  virtual std::string to_string() const { return qualified_name(); }

  // The error's JSON value; the qualified name as a JSON string unless the type has a JSON
  // form of its own.
  virtual nlohmann::ordered_json to_json() const { return qualified_name(); }

  // to_string(), computed on first use. Not for concurrent first calls: errors are raised and
  // read on the thread that handles them.
  const char* what() const noexcept override;

 private:
  mutable std::string what_;
};

// The language's generic failure with a message: text "Failure(" + quoted(message) + ")",
// JSON ["Failure", message].
class Failure : public Error {
 public:
  explicit Failure(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }

  std::string qualified_name() const override { return "tarrowlang/core/builtin.Failure.Failure"; }
  std::string to_string() const override;
  nlohmann::ordered_json to_json() const override;

 private:
  std::string message_;
};

// The quoted form of a text, as error texts show text values: wrapped in double quotes, with
// backslash, double quote, \n, \r, \t and \b escaped by a backslash and every other character
// below U+0020 written as \u{hh}.
std::string quoted(std::string_view text);

// The character-literal form of one character, as error texts show a single character:
// wrapped in single quotes, with backslash, single quote, \n, \r, \t and \b escaped by a
// backslash and every other character below U+0020 written as \u{hh}; anything else, non-ASCII
// included, is written as its UTF-8 encoding.
std::string char_literal(char32_t c);

}  // namespace core
