// The forms of whatever was raised: its error value, its text and its JSON.
//
// Every error of the program derives from `Error` (core/error.h), whose two virtual forms
// default to the error's qualified name; the types with forms of their own override them.
// These functions take what a `catch (...)` holds, so that nothing that prints, logs or embeds
// an error needs to know its type: an `Error` gives its own forms, and anything else (the
// standard library's own exceptions) counts as the generic `Failure` of its message. None of
// them fails.
//
// They live at the bottom, beside the base, because every layer words failures with them: the
// tools and the todo store as much as the server and the daemon. The error types themselves
// stay in the packages that raise them; the whole catalogue is checked in tavik/error_test.cc.
//
//   catch (...) { std::cout << core::error_text(std::current_exception()) << "\n"; }
#pragma once

#include <exception>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace core {

// An error value of any family, shared and never changed.
using ErrorValue = std::shared_ptr<const Error>;

// The error held by `error` (not null) as an error value: the `Error` itself, else a `Failure`
// of the exception's text ("unknown exception" when it has none).
ErrorValue error_value(const std::exception_ptr& error);

// The error's text.
std::string error_text(const std::exception_ptr& error);

// The error's JSON value.
nlohmann::ordered_json error_json(const std::exception_ptr& error);

// Appends the error's text to `sink`.
void error_output(const std::exception_ptr& error, std::string& sink);

}  // namespace core
