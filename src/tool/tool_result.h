// What a tool gives back: its value, or a failure made of an error value and the text the
// model reads.
//
// Failures are values, never exceptions: whatever goes wrong inside a tool reaches the agent
// as `Error`, whose `error` is what the "PostToolCall" record shows (its JSON form) and whose
// `message` is what the model is told. `error(message)` alone stands a `ToolFailure` of the
// same message beside it.
//
//   co_return ToolResult<std::string>::ok("done");
//   co_return ToolResult<std::string>::error("File not found: " + path);
//   co_return ToolResult<std::string>::error("Could not read " + path, os_error);
#pragma once

#include <concepts>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/error.h"
#include "core/error_forms.h"
#include "tool/tool_failure.h"

namespace tavik::tool {

template <class T>
struct ToolResult {
  struct Ok {
    T value;
  };
  struct Error {
    core::ErrorValue error;  // never null
    std::string message;
  };

  std::variant<Ok, Error> value;

  static ToolResult ok(T value) { return ToolResult{Ok{std::move(value)}}; }

  // A failure with `error`, or with `ToolFailure(message)` when `error` is null.
  static ToolResult error(std::string message, core::ErrorValue error = nullptr) {
    if (!error) error = std::make_shared<const ToolFailure>(message);
    return ToolResult{Error{std::move(error), std::move(message)}};
  }

  // A failure with a copy of a concrete error.
  template <class E>
  requires std::derived_from<std::decay_t<E>, core::Error>
  static ToolResult error(std::string message, E&& error) {
    return ToolResult{
        Error{std::make_shared<const std::decay_t<E>>(std::forward<E>(error)), std::move(message)}};
  }

  bool is_ok() const { return std::holds_alternative<Ok>(value); }
  // The value, or null for a failure.
  const T* ok_value() const {
    const Ok* ok = std::get_if<Ok>(&value);
    return ok ? &ok->value : nullptr;
  }
  // The failure, or null for a value.
  const Error* failure() const { return std::get_if<Error>(&value); }
};

}  // namespace tavik::tool
