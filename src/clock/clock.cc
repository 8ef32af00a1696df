/*
 * Takes the time from the async runtime and renders stamps as UTC text through the calendar
 * library.
 */
#include "clock/clock.h"

#include "async/process.h"
#include "core/error.h"
#include "x/time/time.h"

namespace tavik::clock {

std::int64_t Epoch::now() const {
  return async::now();
}

std::string Epoch::now_str() const {
  return time_text(now());
}

const std::shared_ptr<const Clock>& epoch() {
  static const std::shared_ptr<const Clock> shared = std::make_shared<const Epoch>();
  return shared;
}

std::string time_text(std::int64_t ms) {
  try {
    // Integer division drops the milliseconds toward zero: 1500 gives second 1, -999 gives second
    // 0.
    return x::time::unix(ms / 1000, 0, x::time::utc_zone()).to_plain_date_time().to_string();
  } catch (const core::Error& e) {
    return "Time error: " + e.to_string();
  }
}

}  // namespace tavik::clock
