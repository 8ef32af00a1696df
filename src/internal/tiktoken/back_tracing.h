// The tokenizer's back-tracing error: text "BackTracing", JSON the string "BackTracing".
#pragma once

#include <string>

#include "core/error.h"

namespace tavik::internal::tiktoken {

class BackTracing : public core::Error {
 public:
  std::string qualified_name() const override {
    return "tarrowlang/tavik/internal/tiktoken.BackTracing.BackTracing";
  }
  std::string to_string() const override { return "BackTracing"; }
  nlohmann::ordered_json to_json() const override { return "BackTracing"; }
};

}  // namespace tavik::internal::tiktoken
