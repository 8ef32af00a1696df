// `ReaderClosed`: the stream ended before `Reader::read_exactly` had all its bytes.
//
// No payload; text "ReaderClosed".
#pragma once

#include <string>

#include "core/error.h"

namespace async::io {

class ReaderClosed : public core::Error {
 public:
  std::string qualified_name() const override;
  std::string to_string() const override;
};

}  // namespace async::io
