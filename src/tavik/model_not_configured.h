// `ModelNotConfigured`: the catalogue holds no model by the name asked for (or none at all).
//
// No payload; its text and JSON are its qualified name. The type lives in this header alone, so
// the daemon answers with it without linking the server's composition root.
#pragma once

#include <string>

#include "core/error.h"

namespace tavik {

class ModelNotConfigured : public core::Error {
 public:
  std::string qualified_name() const override {
    return "tarrowlang/tavik.ModelNotConfigured.ModelNotConfigured";
  }
};

}  // namespace tavik
