// The error of a model reply that holds no choice: the call itself succeeded, so it is not
// retried, and the turn is dropped. Its text and JSON form are its qualified name.
#pragma once

#include <string>

#include "core/error.h"

namespace tavik::agent {

class EmptyChoices : public core::Error {
 public:
  std::string qualified_name() const override {
    return "tarrowlang/tavik/agent.EmptyChoices.EmptyChoices";
  }
};

}  // namespace tavik::agent
