// How a tool words its outcome.
//
// A tool's value has two forms (see tool/tool.h): `to_json` for the "PostToolCall" record and
// `output` for the text the model reads. A value with several cases writes its JSON as the
// two-element array of the case's name and an object of its fields (`case_json`).
//
// A tool never raises to the agent, but it is cancelled like every other wait: whatever a step
// raises becomes a failure, except `Cancelled`, which goes on up (`rethrow_if_cancelled`). A
// failure names what went wrong in the tool's own words followed by the error's text, and
// carries as its error value either the raised error itself (`failure_of`) or a `ToolFailure`
// of the message (`tool_failure_of`). `run_step` puts the three together around one step:
//
//   StepResult<ListFilesResult, Listing> listing = co_await conventions::run_step(
//       conventions::tool_failure_of<ListFilesResult>, "Error listing files: ", list(dir));
//   if (!listing) co_return std::move(listing).failure();
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "async/async.h"
#include "async/try_await.h"
#include "core/error_forms.h"
#include "core/json/json.h"
#include "tool/tool_result.h"

namespace tavik::tools::conventions {

// ["<name>", fields].
core::json::Json case_json(std::string_view name, core::json::Json fields);

// Raises `error` again when it is a cancellation; does nothing for null.
void rethrow_if_cancelled(const std::exception_ptr& error);

// A failure whose message is `prefix` + the error's text and whose error value is the error.
template <class T>
tool::ToolResult<T> failure_of(std::string prefix, const std::exception_ptr& error) {
  core::ErrorValue value = core::error_value(error);
  prefix += value->to_string();
  return tool::ToolResult<T>::error(std::move(prefix), std::move(value));
}

// A failure whose message is `prefix` + the error's text and whose error value is a
// `ToolFailure` of that message.
template <class T>
tool::ToolResult<T> tool_failure_of(std::string prefix, const std::exception_ptr& error) {
  return tool::ToolResult<T>::error(prefix + core::error_text(error));
}

// How a failed step words the tool's failure: `failure_of<V>` or `tool_failure_of<V>`.
template <class V>
using FailureOf = tool::ToolResult<V> (*)(std::string prefix, const std::exception_ptr& error);

// The value of a step of a tool answering `ToolResult<V>`, or the failure it answers with instead.
template <class V, class T>
class StepResult {
 public:
  static StepResult returned(T value) { return StepResult(std::move(value), std::nullopt); }
  static StepResult failed(tool::ToolResult<V> failure) {
    return StepResult(std::nullopt, std::move(failure));
  }

  // True when the step returned.
  explicit operator bool() const noexcept { return value_.has_value(); }
  // The value; only when the step returned.
  T& operator*() & noexcept { return *value_; }
  T&& operator*() && noexcept { return std::move(*value_); }
  T* operator->() noexcept { return &*value_; }
  // The failure; only when the step raised.
  tool::ToolResult<V> failure() && { return std::move(*failure_); }

 private:
  StepResult(std::optional<T> value, std::optional<tool::ToolResult<V>> failure)
      : value_(std::move(value)), failure_(std::move(failure)) {}

  std::optional<T> value_;
  std::optional<tool::ToolResult<V>> failure_;
};

template <class V>
class StepResult<V, void> {
 public:
  static StepResult returned() { return StepResult(std::nullopt); }
  static StepResult failed(tool::ToolResult<V> failure) { return StepResult(std::move(failure)); }

  explicit operator bool() const noexcept { return !failure_.has_value(); }
  tool::ToolResult<V> failure() && { return std::move(*failure_); }

 private:
  explicit StepResult(std::optional<tool::ToolResult<V>> failure) : failure_(std::move(failure)) {}

  std::optional<tool::ToolResult<V>> failure_;
};

namespace detail {

template <class S>
struct StepValue {
  using type = async::async_value_t<std::invoke_result_t<S&>>;
};
template <class T>
struct StepValue<async::Async<T>> {
  using type = T;
};

// A step that makes the tool's whole result is answered as it is; any other is a `StepResult`.
template <class V, class S, class T = typename StepValue<S>::type>
using RunStepResult = std::conditional_t<std::is_same_v<T, tool::ToolResult<V>>,
                                         tool::ToolResult<V>, StepResult<V, T>>;

}  // namespace detail

// Runs one step of a tool answering `ToolResult<V>`: `step` is an `Async<T>`, or a callable
// returning one (so that what it raises before its `Async` exists counts as the step's own).
// Returns the step's value, or, when it raised, the failure `fail(prefix, error)`; a
// `Cancelled` goes on up. A step whose value is already a `ToolResult<V>` gives it back as it
// is, so a tool that makes its result in one step answers with this call.
//
//   co_return co_await conventions::run_step(conventions::failure_of<std::string>,
//                                            "Error writing to file: ", write_it());
template <class V, class S>
async::Async<detail::RunStepResult<V, S>> run_step(FailureOf<V> fail, std::string prefix, S step) {
  using T = typename detail::StepValue<S>::type;
  using R = detail::RunStepResult<V, S>;
  async::Outcome<T> done = co_await async::try_await(std::move(step));
  if (!done) {
    done.rethrow_if_cancelled();
    if constexpr (std::is_same_v<R, tool::ToolResult<V>>) {
      co_return fail(std::move(prefix), done.error());
    } else {
      co_return R::failed(fail(std::move(prefix), done.error()));
    }
  }
  if constexpr (std::is_same_v<R, tool::ToolResult<V>>) {
    co_return *std::move(done);
  } else if constexpr (std::is_void_v<T>) {
    co_return R::returned();
  } else {
    co_return R::returned(*std::move(done));
  }
}

}  // namespace tavik::tools::conventions
