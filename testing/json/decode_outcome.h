// What a typed JSON decoder made of its input, as one comparable text for table tests.
#pragma once

#include <functional>
#include <string>

#include "core/json/decode_error.h"

namespace tavik_testing {

// "ok" when `read` returns, else "<JSON pointer> <message>" of its JsonDecodeError.
inline std::string decode_outcome(const std::function<void()>& read) {
  try {
    read();
    return "ok";
  } catch (const core::json::JsonDecodeError& e) {
    return e.path().to_pointer() + " " + e.message();
  }
}

}  // namespace tavik_testing
