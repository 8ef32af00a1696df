/*
 * Turns seconds since the Unix epoch into a calendar date and time of day, and those into text.
 * PlainDateTime::from_unix_second adds the offset and splits the sum into a day and the time
 * within it; the day then becomes a year and day of year, and last a month and day. Ranges are
 * checked on 64-bit values before they are narrowed to int, and a failed check throws, so no
 * partly valid value is returned.
 */
#include <cstdlib>

#include "x/time/fail.h"
#include "x/time/time.h"

namespace x::time {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kNanosPerMinute = 60 * kNanosPerSecond;
constexpr std::int64_t kNanosPerHour = 60 * kNanosPerMinute;
constexpr std::int64_t kNanosPerDay = kSecondsPerDay * kNanosPerSecond;
// 400 * 365 days plus the 97 leap days of a full Gregorian cycle.
constexpr std::int64_t kDaysPer400Years = 146097;
// Fixed day (counted from 0000-01-01) of 1970-01-01.
constexpr std::int64_t kUnixEpochFixedDay = 719528;
constexpr std::int64_t kMinYear = -9999;
constexpr std::int64_t kMaxYear = 9999;

void validate_year(std::int64_t year) {
  if (year < kMinYear || year > kMaxYear) X_TIME_FAIL("Invalid date");
}

// The upper bound depends on the year: 366 passes for 2024 and fails for 2023.
void validate_ordinal(std::int64_t year, std::int64_t ordinal) {
  if (ordinal < 1 || ordinal > calc_days_in_year(year)) X_TIME_FAIL("Invalid date");
}

bool validate_hour(std::int64_t hour) {
  return hour >= 0 && hour < 24;
}
bool validate_minute(std::int64_t minute) {
  return minute >= 0 && minute < 60;
}
bool validate_second(std::int64_t second) {
  return second >= 0 && second < 60;
}
bool validate_nano(std::int64_t nanosecond) {
  return nanosecond >= 0 && nanosecond < kNanosPerSecond;
}

void validate_time(std::int64_t hour, std::int64_t minute, std::int64_t second,
                   std::int64_t nanosecond) {
  const bool end_of_day = hour == 24 && minute == 0 && second == 0 && nanosecond == 0;
  if (end_of_day) return;
  if (!validate_hour(hour) || !validate_minute(minute) || !validate_second(second) ||
      !validate_nano(nanosecond)) {
    X_TIME_FAIL("Invalid time");
  }
}

std::string two_digits(int value) {
  return add_prefix_zero(std::to_string(value), 2);
}

}  // namespace

std::int64_t floor_div_int64(std::int64_t a, std::int64_t b) {
  if (b == 0) X_TIME_FAIL("division by zero");
  const std::int64_t q = a / b;
  // C++ division rounds toward zero, so an inexact quotient of operands with different signs is
  // one too high: -7 / 2 gives -3 and becomes -4.
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

std::int64_t floor_mod_int64(std::int64_t a, std::int64_t b) {
  if (b == 0) X_TIME_FAIL("division by zero");
  const std::int64_t r = a % b;
  // The result takes the sign of the divisor: -7 % 2 is -1 in C++ and becomes 1.
  return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

// Divides as if every year had 365 days, then takes off the leap days of the earlier years in the
// cycle. For 719528: cycle 4, rest 135140, year 370, day 90; year_deltas[370] is 90, which leaves
// day 0, so the result is year 1970, day 1.
std::pair<std::int64_t, std::int64_t> fixed_days_to_year_ord(std::int64_t days) {
  const std::int64_t cycle = floor_div_int64(days, kDaysPer400Years);
  const std::int64_t rest = days - kDaysPer400Years * cycle;
  std::int64_t year = rest / 365;
  std::int64_t day = rest % 365;
  // Too few days are left to cover the leap days, so the date lies in the year before. A rest of
  // 365 gives year 1, day 0; one leap day is due, so it becomes year 0, day 366. A rest of 146096
  // gives year 400, which is why the table has an entry 400.
  if (day < year_deltas[year]) {
    year -= 1;
    day += 365 - year_deltas[year];
  } else {
    day -= year_deltas[year];
  }
  return {400 * cycle + year, day + 1};
}

bool check_leap_year(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int calc_days_in_year(std::int64_t year) {
  return check_leap_year(year) ? 366 : 365;
}

int calc_days_in_month(std::int64_t year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && check_leap_year(year)) return 29;
  // `month` must be 1 to 12, as it indexes the table directly.
  return kDays[month - 1];
}

std::string add_prefix_zero(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

std::string remove_suffix_zero(std::string text) {
  const std::size_t last = text.find_last_not_of('0');
  // Text made up of zeros alone becomes empty.
  text.resize(last == std::string::npos ? 0 : last + 1);
  return text;
}

// Padding comes first, so that the zeros in front keep their place value: 1000 becomes "000001000"
// and then "000001".
std::string format_nanos(int nanosecond) {
  return remove_suffix_zero(add_prefix_zero(std::to_string(nanosecond), 9));
}

PlainDate PlainDate::from_year_ord(std::int64_t year, std::int64_t ordinal) {
  validate_year(year);
  validate_ordinal(year, ordinal);
  int month = 1;
  std::int64_t day = ordinal;
  // The checked ordinal ends the loop by December. Day 60 of 2024 is more than 31, leaves 29 for
  // February, and stops there.
  while (day > calc_days_in_month(year, month)) {
    day -= calc_days_in_month(year, month);
    ++month;
  }
  return PlainDate{static_cast<int>(year), month, static_cast<int>(day)};
}

PlainDate PlainDate::from_unix_day(std::int64_t days) {
  std::int64_t fixed = 0;
  // Signed overflow is undefined in C++, so the sum is checked before any year is worked out from
  // it.
  if (__builtin_add_overflow(days, kUnixEpochFixedDay, &fixed)) X_TIME_FAIL("Invalid date");
  const auto [year, ordinal] = fixed_days_to_year_ord(fixed);
  return from_year_ord(year, ordinal);
}

std::string PlainDate::to_string() const {
  std::string out = year < 0 ? "-" : "";
  // The sign is written apart from the digits, since padding "-1" itself would give "00-1".
  out += add_prefix_zero(std::to_string(std::abs(year)), 4);
  out += '-';
  out += two_digits(month);
  out += '-';
  out += two_digits(day);
  return out;
}

PlainTime PlainTime::of(std::int64_t hour, std::int64_t minute, std::int64_t second,
                        std::int64_t nanosecond) {
  validate_time(hour, minute, second, nanosecond);
  return PlainTime{static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second),
                   static_cast<int>(nanosecond)};
}

PlainTime PlainTime::from_nanosecond_of_day(std::int64_t n) {
  // The bound itself is allowed: a full day divides into hour 24 with nothing left, which of()
  // accepts as 24:00:00.
  if (n < 0 || n > kNanosPerDay) X_TIME_FAIL("Invalid time");
  return of(n / kNanosPerHour, n % kNanosPerHour / kNanosPerMinute,
            n % kNanosPerMinute / kNanosPerSecond, n % kNanosPerSecond);
}

std::string PlainTime::to_string() const {
  std::string out = two_digits(hour) + ":" + two_digits(minute) + ":" + two_digits(second);
  // The zero check matters because format_nanos(0) is empty and would leave a bare ".".
  if (nanosecond != 0) out += "." + format_nanos(nanosecond);
  return out;
}

PlainDateTime PlainDateTime::from_unix_second(std::int64_t seconds, std::int64_t nanosecond,
                                              ZoneOffset offset) {
  if (!validate_nano(nanosecond)) X_TIME_FAIL("Invalid date time");
  // Seconds near the ends of the 64-bit range lie far outside the calendar's years.
  std::int64_t local = 0;
  if (__builtin_add_overflow(seconds, offset.seconds(), &local)) X_TIME_FAIL("Invalid date");
  // Rounding down keeps the rest within 0 to 86399 before the epoch too: second -1 is day -1 with
  // 86399 seconds, or 1969-12-31T23:59:59.
  const std::int64_t day = floor_div_int64(local, kSecondsPerDay);
  const PlainDate date = PlainDate::from_unix_day(day);
  const std::int64_t nanos = (local - kSecondsPerDay * day) * kNanosPerSecond + nanosecond;
  return PlainDateTime{date, PlainTime::from_nanosecond_of_day(nanos)};
}

std::string PlainDateTime::to_string() const {
  return date.to_string() + "T" + time.to_string();
}

}  // namespace x::time
