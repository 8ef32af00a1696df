// `TimeoutError`: the default error of `with_timeout`; no payload, text "TimeoutError".
#pragma once

#include <string>

#include "core/error.h"

namespace async {

class TimeoutError : public core::Error {
 public:
  std::string qualified_name() const override;
  std::string to_string() const override;
};

}  // namespace async
