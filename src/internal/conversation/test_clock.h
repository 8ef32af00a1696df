// A clock for tests: each reading is one millisecond after the one before.
#pragma once

#include <cstdint>
#include <string>

#include "clock/clock.h"

namespace tavik::internal::conversation {

class SteppingClock : public clock::Clock {
 public:
  explicit SteppingClock(std::int64_t first) : next_(first) {}
  std::int64_t now() const override { return next_++; }
  std::string now_str() const override { return clock::time_text(now()); }

 private:
  mutable std::int64_t next_;
};

}  // namespace tavik::internal::conversation
