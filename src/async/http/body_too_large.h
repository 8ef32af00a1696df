// `BodyTooLarge`: a request body longer than the server reads.
//
// No payload; text "BodyTooLarge". The server's connection loop answers it with status 413
// when the handler had not begun its response, and then closes the connection.
#pragma once

#include <string>

#include "core/error.h"

namespace async::http {

class BodyTooLarge : public core::Error {
 public:
  std::string qualified_name() const override;
  std::string to_string() const override;
};

}  // namespace async::http
