#include "async/process.h"

#include <gtest/gtest.h>

#include <sys/time.h>
#include <time.h>

#include <cstdint>

namespace async {
namespace {

std::int64_t ms_of(const timespec& ts) {
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// The two clocks are far apart on any running system (the monotonic one counts from boot), so
// each is told apart from the other by being close to its own system clock.
TEST(Clocks, NowIsTheWallClockAndMonotonicNowTheSteadyOne) {
  timespec wall, steady;
  ::clock_gettime(CLOCK_REALTIME, &wall);
  ::clock_gettime(CLOCK_MONOTONIC, &steady);
  std::int64_t n = now(), m = monotonic_now();
  EXPECT_LE(ms_of(wall), n);
  EXPECT_LT(n - ms_of(wall), 60'000);
  EXPECT_LE(ms_of(steady), m);
  EXPECT_LT(m - ms_of(steady), 60'000);
}

}  // namespace
}  // namespace async
