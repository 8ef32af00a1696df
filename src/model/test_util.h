// Helpers shared by the package's tests.
#pragma once

#include <functional>
#include <string>

#include "core/json/decode_error.h"

namespace tavik::model::testing {

// "ok" when `read` returns, else "<JSON pointer> <message>" of its JsonDecodeError.
inline std::string decode_outcome(const std::function<void()>& read) {
  try {
    read();
    return "ok";
  } catch (const core::json::JsonDecodeError& e) {
    return e.path().to_pointer() + " " + e.message();
  }
}

}  // namespace tavik::model::testing
