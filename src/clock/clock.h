// The time of the system: milliseconds since the Unix epoch for stamps that are compared, and
// the same instant as UTC text for stamps that people read.
//
// `Clock` is what time stamping code takes, so tests can hand it a clock of their own; the
// system's one implementation is `Epoch`, which keeps no state: `epoch()` gives the value every
// caller shares. Neither operation raises: a time the calendar cannot show becomes the text
// "Time error: " and the calendar's error text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tavik::clock {

class Clock {
 public:
  virtual ~Clock() = default;

  // Milliseconds since the Unix epoch.
  virtual std::int64_t now() const = 0;
  // The current time as YYYY-MM-DDTHH:MM:SS in UTC, to the second.
  virtual std::string now_str() const = 0;
};

// The system clock.
class Epoch final : public Clock {
 public:
  std::int64_t now() const override;
  std::string now_str() const override;
};

// The shared system clock.
const std::shared_ptr<const Clock>& epoch();

// The instant `ms` milliseconds after the epoch (cut toward zero to the second) as
// YYYY-MM-DDTHH:MM:SS in UTC, or "Time error: " and the calendar's text when the year lies
// outside what the calendar holds.
std::string time_text(std::int64_t ms);

}  // namespace tavik::clock
