// What a test body raised, as one comparable text, so that tables of cases can hold the
// expected outcome in a column instead of each test file keeping its own ladder of catch
// clauses.
#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

#include "core/error.h"

namespace tavik_testing {

// The name of a type as written in code ("std::runtime_error"); the compiler's name when it
// cannot be read back.
inline std::string type_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// "ok" when nothing was raised (a null pointer); the to_string() of a core::Error, the form
// users see; the type's name, ": " and what() of any other exception
// ("std::runtime_error: boom"); "unknown exception" for a value of any other type.
inline std::string error_text(const std::exception_ptr& error) {
  if (!error) return "ok";
  try {
    std::rethrow_exception(error);
  } catch (const core::Error& e) {
    return e.to_string();
  } catch (const std::exception& e) {
    return type_name(typeid(e)) + ": " + e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// "ok" when `body` returns, else the error_text of what it raises.
template <class F>
std::string error_text_of(F&& body) {
  try {
    std::forward<F>(body)();
  } catch (...) {
    return error_text(std::current_exception());
  }
  return "ok";
}

}  // namespace tavik_testing
