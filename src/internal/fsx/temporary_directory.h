// Fresh temporary directories.
//
// `with_temporary_directory(template, body)` creates a directory under the system's temporary
// directory (the template's trailing "X" characters replaced by the platform), runs
// `body(dir)` and removes the directory with everything in it, links removed as links, on
// every way out: after the body's value, its error and its cancellation alike. A failed
// removal is dropped, so the body's outcome is what the caller sees.
//
//   std::string out = co_await with_temporary_directory(
//       "build-XXXXXXX", [](std::string dir) -> Async<std::string> { ... });
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "async/async.h"
#include "async/with_cleanup.h"

namespace tavik::internal::fsx {

using async::Async;

// Creates a directory from the template (NUL-terminated copy, mkdtemp on the calling thread)
// and returns its name. Raises `errno_::Errno`.
std::string mkdtemp(std::string_view template_bytes);

// The path of a new temporary directory: os::tmpdir() joined with the template, then mkdtemp.
// Raises `errno_::Errno` from the creation, `core::utf8::Malformed` for a non-UTF-8 result.
std::string make_temporary_directory(std::string_view template_text);

// Removes `dir` recursively; failures are dropped.
Async<void> remove_temporary_directory(std::string dir);

template <class F>
auto with_temporary_directory(std::string_view template_text, F body)
    -> Async<async::async_value_t<std::invoke_result_t<F&, std::string>>> {
  using T = async::async_value_t<std::invoke_result_t<F&, std::string>>;
  const std::string dir = make_temporary_directory(template_text);
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  co_await async::with_cleanup(
      [&]() -> Async<void> {
        if constexpr (std::is_void_v<T>) {
          co_await std::invoke(body, dir);
          value.emplace(true);
        } else {
          value.emplace(co_await std::invoke(body, dir));
        }
      },
      [&]() -> Async<void> { co_await remove_temporary_directory(dir); });
  if constexpr (!std::is_void_v<T>) co_return std::move(*value);
}

}  // namespace tavik::internal::fsx
