// The program-wide text and JSON forms of a raised error.
//
// Every error of the server derives from `core::Error`, whose two virtual forms default to the
// error's qualified name; the types with forms of their own override them. These functions
// take whatever was raised, so that nothing that prints, logs or embeds an error needs to know
// its type: a `core::Error` gives its own forms, and anything else (the standard library's own
// exceptions) counts as the generic failure of its message. Neither ever fails.
//
//   catch (...) { std::cout << tavik::error_text(std::current_exception()) << "\n"; }
#pragma once

#include <exception>
#include <string>

#include "core/json/json.h"

namespace tavik {

// The error's text.
std::string error_text(const std::exception_ptr& error);

// The error's JSON value.
core::json::Json error_json(const std::exception_ptr& error);

// Appends the error's text to `sink`.
void error_output(const std::exception_ptr& error, std::string& sink);

}  // namespace tavik
