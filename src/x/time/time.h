// Calendar dates and times of day in the proleptic Gregorian calendar, from seconds since the
// Unix epoch, with their ISO 8601 text.
//
// Years run from -9999 to 9999 (year 0 exists and is a leap year). Every invalid input raises
// a core::Failure whose message is the failed check's location, " FAILED: " and one of
// "Invalid date time", "Invalid date", "Invalid time" or "division by zero". The program
// writes whole-second UTC stamps, which read YYYY-MM-DDTHH:MM:SS.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace x::time {

struct ZoneOffset {
  std::int64_t offset_seconds = 0;
  std::int64_t seconds() const { return offset_seconds; }
};

inline constexpr ZoneOffset utc_offset{0};

// A named zone: its offsets and the Unix seconds from which each applies (ascending).
struct Transition {
  std::int64_t from_second;
  std::size_t offset_index;
};

struct Zone {
  std::string name;
  std::vector<ZoneOffset> offsets;
  std::vector<Transition> transitions;

  bool is_fixed() const { return offsets.size() == 1; }
  // UTC for a zone without offsets; a fixed zone's one offset; else the offset of the last
  // transition at or before `unix_second`, or the first offset before all transitions.
  ZoneOffset lookup_offset(std::int64_t unix_second) const;
};

// The fixed UTC zone.
const Zone& utc_zone();

struct PlainDate {
  int year = 1970;
  int month = 1;
  int day = 1;

  // The day `days` after 1970-01-01 (negative before it).
  static PlainDate from_unix_day(std::int64_t days);
  // Day `ordinal` (1-based) of `year`.
  static PlainDate from_year_ord(std::int64_t year, std::int64_t ordinal);
  // The year zero-padded to four digits ("-" first when negative), then -MM-DD.
  std::string to_string() const;

  friend bool operator==(const PlainDate&, const PlainDate&) = default;
};

struct PlainTime {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;

  // Hour below 24, minute and second below 60, nanosecond below 10^9, or exactly 24:00:00.
  static PlainTime of(std::int64_t hour, std::int64_t minute, std::int64_t second,
                      std::int64_t nanosecond);
  static PlainTime from_nanosecond_of_day(std::int64_t nanoseconds);
  // HH:MM:SS, then "." and the nanoseconds without trailing zeros when there are any.
  std::string to_string() const;

  friend bool operator==(const PlainTime&, const PlainTime&) = default;
};

struct PlainDateTime {
  PlainDate date;
  PlainTime time;

  // The local date and time at `seconds` since the epoch plus `nanosecond` in `offset`.
  static PlainDateTime from_unix_second(std::int64_t seconds, std::int64_t nanosecond,
                                        ZoneOffset offset);
  // The date, "T", the time.
  std::string to_string() const;

  friend bool operator==(const PlainDateTime&, const PlainDateTime&) = default;
};

struct ZonedDateTime {
  PlainDateTime date_time;
  Zone zone;
  ZoneOffset offset;

  static ZonedDateTime from_unix_second(std::int64_t seconds, std::int64_t nanosecond,
                                        const Zone& zone);
  const PlainDateTime& to_plain_date_time() const { return date_time; }
};

inline ZonedDateTime unix(std::int64_t seconds, std::int64_t nanosecond = 0,
                          const Zone& zone = utc_zone()) {
  return ZonedDateTime::from_unix_second(seconds, nanosecond, zone);
}

// Entry y: the leap years among years 0..y-1 of a 400-year cycle that starts with a leap
// year.
inline constexpr std::array<int, 401> year_deltas = [] {
  std::array<int, 401> deltas{};
  for (int y = 0; y < 400; ++y) {
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    deltas[y + 1] = deltas[y] + (leap ? 1 : 0);
  }
  return deltas;
}();

// The building blocks, each a direct form of one calendar rule.
std::int64_t floor_div_int64(std::int64_t a, std::int64_t b);
std::int64_t floor_mod_int64(std::int64_t a, std::int64_t b);
// The year and the 1-based day of year of fixed day `days` counted from 0000-01-01.
std::pair<std::int64_t, std::int64_t> fixed_days_to_year_ord(std::int64_t days);
bool check_leap_year(std::int64_t year);
int calc_days_in_year(std::int64_t year);
int calc_days_in_month(std::int64_t year, int month);
// `text` left-padded with '0' to `width` characters.
std::string add_prefix_zero(std::string text, std::size_t width);
// Nine digits without their trailing zeros.
std::string format_nanos(int nanosecond);
std::string remove_suffix_zero(std::string text);

}  // namespace x::time
