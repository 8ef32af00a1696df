/*
 * Checks the stamp's text on fixed instants, its fallback for a year too large, and the shared
 * clock against the C library's time.
 */
#include "clock/clock.h"

#include <ctime>
#include <limits>

#include <gtest/gtest.h>

namespace tavik::clock {
namespace {

TEST(Clock, TimeText) {
  struct Case {
    int line;
    std::int64_t ms;
    std::string want;
  };
  const Case cases[] = {
      {__LINE__, 0, "1970-01-01T00:00:00"},
      {__LINE__, 1500, "1970-01-01T00:00:01"},
      {__LINE__, 999, "1970-01-01T00:00:00"},
      // Cut toward zero, so a stamp just before the epoch still reads the epoch's second.
      {__LINE__, -999, "1970-01-01T00:00:00"},
      {__LINE__, -1000, "1969-12-31T23:59:59"},
      {__LINE__, 1'700'000'000'123, "2023-11-14T22:13:20"},
      {__LINE__, 951'782'400'000, "2000-02-29T00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(time_text(c.ms), c.want);
  }
}

TEST(Clock, TimeOutsideTheCalendarIsText) {
  // The largest stamp is about 9.2e15 seconds, some 292 million years, so the conversion raises
  // and the error text comes back.
  const std::string text = time_text(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(text.rfind("Time error: ", 0), 0u) << text;
}

TEST(Clock, EpochReadsTheSystemClock) {
  EXPECT_EQ(epoch().get(), epoch().get());
  const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr)) * 1000;
  const std::int64_t now = epoch()->now();
  // `std::time` drops the fraction, hence the added second: read at 5.9 s, `before` is 5000, `now`
  // 5900 and `after` 6000.
  const std::int64_t after = (static_cast<std::int64_t>(std::time(nullptr)) + 1) * 1000;
  EXPECT_GE(now, before);
  EXPECT_LT(now, after);
  const std::string text = epoch()->now_str();
  EXPECT_EQ(text.size(), 19u) << text;
  EXPECT_EQ(text[10], 'T') << text;
}

}  // namespace
}  // namespace tavik::clock
