/*
 * Checks the calendar from outside, mostly by comparing the text of converted seconds with known
 * dates, and then its parts one at a time: failures, text forms, zones, the leap year table and
 * floored division. A long walk over consecutive days backs up the chosen dates. Tables of cases
 * carry their own line numbers, so that a failing row can be found from the trace.
 */
#include "x/time/time.h"

#include <climits>

#include <gtest/gtest.h>

#include "core/error.h"

namespace x::time {
namespace {

std::string utc_text(std::int64_t seconds, std::int64_t nanosecond = 0) {
  return unix(seconds, nanosecond).to_plain_date_time().to_string();
}

// The message of the failure `f` raises, without its location.
template <typename F>
std::string failure_of(F&& f) {
  // Only core::Failure is turned into text; an exception of another type leaves the helper and
  // fails the test.
  try {
    f();
  } catch (const core::Failure& e) {
    const std::string& message = e.message();
    const std::size_t at = message.find(" FAILED: ");
    // rfind with position 0 can match only at the start, so this asks whether the message begins
    // with the directory.
    EXPECT_EQ(message.rfind("x/time/", 0), 0u) << message;
    // 9 is the length of " FAILED: ", so what remains is the bare message. Text without that
    // marker comes back labelled, and cannot pass for an expected message.
    return at == std::string::npos ? "(no location) " + message : message.substr(at + 9);
  }
  // Reached when `f` returns normally, so a check that no longer fails shows up as a mismatch.
  return "(no failure)";
}

TEST(Calendar, UtcWholeSeconds) {
  struct Case {
    int line;
    std::int64_t seconds;
    std::string_view want;
  };
  // The rows sit on edges: the last second of a day and the first of the next, both sides of the
  // end of a leap February, times before the epoch, and the last second of year 9999. Years 0 and
  // -1 start 31536000 seconds apart, which is 365 days, as year -1 is not a leap year.
  const Case cases[] = {
      {__LINE__, 0, "1970-01-01T00:00:00"},
      {__LINE__, 86399, "1970-01-01T23:59:59"},
      {__LINE__, 86400, "1970-01-02T00:00:00"},
      {__LINE__, 951782400, "2000-02-29T00:00:00"},
      {__LINE__, 1709251199, "2024-02-29T23:59:59"},
      {__LINE__, 1709251200, "2024-03-01T00:00:00"},
      {__LINE__, 4102444800, "2100-01-01T00:00:00"},
      {__LINE__, 1700000000, "2023-11-14T22:13:20"},
      {__LINE__, -1, "1969-12-31T23:59:59"},
      {__LINE__, -86400, "1969-12-31T00:00:00"},
      {__LINE__, 253402300799, "9999-12-31T23:59:59"},
      {__LINE__, -62135596800, "0001-01-01T00:00:00"},
      {__LINE__, -62167219200, "0000-01-01T00:00:00"},
      {__LINE__, -62198755200, "-0001-01-01T00:00:00"},
      {__LINE__, 4107542400, "2100-03-01T00:00:00"},  // 2100 is not a leap year
      {__LINE__, 11044857600, "2320-01-01T00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(utc_text(c.seconds), c.want);
  }
}

TEST(Calendar, Fractions) {
  struct Case {
    int line;
    std::int64_t nanosecond;
    std::string_view want;
  };
  // Zeros at the end are dropped but zeros in front stay: 1'000 nanoseconds is .000001, not .1.
  const Case cases[] = {
      {__LINE__, 500'000'000, "2023-11-14T22:13:20.5"},
      {__LINE__, 123'456'789, "2023-11-14T22:13:20.123456789"},
      {__LINE__, 1'000, "2023-11-14T22:13:20.000001"},
      {__LINE__, 999'999'999, "2023-11-14T22:13:20.999999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(utc_text(1700000000, c.nanosecond), c.want);
  }
}

TEST(Calendar, Failures) {
  // One second past the last valid one, 9999-12-31T23:59:59.
  EXPECT_EQ(failure_of([] { unix(253402300800); }), "Invalid date");
  EXPECT_EQ(failure_of([] { unix(-62198755200LL * 10000); }), "Invalid date");
  EXPECT_EQ(failure_of([] { unix(1700000000, 1'000'000'000); }), "Invalid date time");
  EXPECT_EQ(failure_of([] { unix(1700000000, -1); }), "Invalid date time");
  // With a zero offset the sum does not overflow, so it is the year check that refuses both ends
  // of the 64-bit range.
  EXPECT_EQ(failure_of([] { unix(LLONG_MAX); }), "Invalid date");
  EXPECT_EQ(failure_of([] { unix(LLONG_MIN); }), "Invalid date");
  // Here adding the offset does overflow, which is caught before a date is worked out; the message
  // is the same.
  EXPECT_EQ(failure_of([] { PlainDateTime::from_unix_second(LLONG_MAX, 0, ZoneOffset{1}); }),
            "Invalid date");
  EXPECT_EQ(failure_of([] { floor_div_int64(1, 0); }), "division by zero");
  EXPECT_EQ(failure_of([] { floor_mod_int64(1, 0); }), "division by zero");
  // Hour 24 is valid only as exactly 24:00:00, so a single nanosecond more is refused.
  EXPECT_EQ(failure_of([] { PlainTime::of(24, 0, 0, 1); }), "Invalid time");
  EXPECT_EQ(failure_of([] { PlainTime::of(23, 60, 0, 0); }), "Invalid time");
  EXPECT_EQ(failure_of([] { PlainTime::of(0, 0, 60, 0); }), "Invalid time");
  EXPECT_EQ(failure_of([] { PlainTime::from_nanosecond_of_day(86'400'000'000'001); }),
            "Invalid time");
  // The ordinal must exist in its own year: 2023 has 365 days, and ordinals start at 1.
  EXPECT_EQ(failure_of([] { PlainDate::from_year_ord(2023, 366); }), "Invalid date");
  EXPECT_EQ(failure_of([] { PlainDate::from_year_ord(2024, 0); }), "Invalid date");
  EXPECT_EQ(failure_of([] { PlainDate::from_year_ord(10000, 1); }), "Invalid date");
}

TEST(Calendar, FailureTextCarriesTheLocation) {
  try {
    unix(0, 1'000'000'000);
    FAIL() << "no failure";
  } catch (const core::Failure& e) {
    // Only the file and the end of the text are compared, not the line number between them, so
    // that edits to calendar.cc do not break the test.
    EXPECT_EQ(e.to_string().rfind("Failure(\"x/time/calendar.cc:", 0), 0u) << e.to_string();
    const std::string tail = " FAILED: Invalid date time\")";
    EXPECT_EQ(e.to_string().substr(e.to_string().size() - tail.size()), tail);
  }
}

TEST(PlainTime, Text) {
  EXPECT_EQ(PlainTime::of(1, 2, 3, 120'000'000).to_string(), "01:02:03.12");
  EXPECT_EQ(PlainTime::of(1, 2, 3, 100).to_string(), "01:02:03.0000001");
  EXPECT_EQ(PlainTime::of(24, 0, 0, 0).to_string(), "24:00:00");
  // The end of a day stays 24:00:00 and does not wrap to 00:00:00.
  EXPECT_EQ(PlainTime::from_nanosecond_of_day(86'400'000'000'000), PlainTime::of(24, 0, 0, 0));
  // 3723 seconds are 1 hour, 2 minutes and 3 seconds, with 4 nanoseconds over.
  EXPECT_EQ(PlainTime::from_nanosecond_of_day(3'723'000'000'004), PlainTime::of(1, 2, 3, 4));
}

TEST(PlainDate, Text) {
  EXPECT_EQ((PlainDate{12, 3, 7}).to_string(), "0012-03-07");
  EXPECT_EQ((PlainDate{-1, 3, 7}).to_string(), "-0001-03-07");
  EXPECT_EQ((PlainDate{-9999, 12, 31}).to_string(), "-9999-12-31");
  // 31 days of January and 29 of February make 60.
  EXPECT_EQ(PlainDate::from_year_ord(2024, 60), (PlainDate{2024, 2, 29}));
  EXPECT_EQ(PlainDate::from_year_ord(2024, 366), (PlainDate{2024, 12, 31}));
  EXPECT_EQ(PlainDate::from_year_ord(0, 366), (PlainDate{0, 12, 31}));
  EXPECT_EQ(PlainDate::from_unix_day(-1), (PlainDate{1969, 12, 31}));
}

TEST(Calendar, EveryDayOfFourCenturiesFollowsTheDayBefore) {
  // Walks 1600-01-01 to 2400-12-31 one day at a time; each date is the successor of the last.
  PlainDate previous = PlainDate::from_unix_day(-135140 - 1);
  EXPECT_EQ(previous, (PlainDate{1599, 12, 31}));
  for (std::int64_t day = -135140; day < 157000; ++day) {
    const PlainDate date = PlainDate::from_unix_day(day);
    PlainDate expected = previous;
    // The expected date is stepped by month lengths alone, without the 400-year division or
    // year_deltas, so a slip in either shows. Both sides share calc_days_in_month, so the leap
    // rule itself rests on the fixed dates in the other tests.
    if (++expected.day > calc_days_in_month(expected.year, expected.month)) {
      expected.day = 1;
      if (++expected.month > 12) {
        expected.month = 1;
        ++expected.year;
      }
    }
    // Stops at the first wrong day, as each later expectation is built on the one before.
    ASSERT_EQ(date, expected) << day;
    previous = date;
  }
}

TEST(Zone, OffsetsAndTransitions) {
  const Zone fixed{"+01", {ZoneOffset{3600}}, {}};
  EXPECT_TRUE(fixed.is_fixed());
  const ZonedDateTime z = ZonedDateTime::from_unix_second(0, 0, fixed);
  EXPECT_EQ(z.to_plain_date_time().to_string(), "1970-01-01T01:00:00");
  EXPECT_EQ(z.offset.seconds(), 3600);
  EXPECT_EQ(z.zone.name, "+01");

  const Zone none{"none", {}, {}};
  EXPECT_EQ(none.lookup_offset(5).seconds(), 0);

  // Offset 0 applies before second 100, offset 1 from 100 up to 199, and offset 0 again from 200:
  // a transition's own second already has the new offset.
  const Zone changing{"x", {ZoneOffset{-3600}, ZoneOffset{7200}}, {{100, 1}, {200, 0}}};
  EXPECT_FALSE(changing.is_fixed());
  EXPECT_EQ(changing.lookup_offset(99).seconds(), -3600);
  EXPECT_EQ(changing.lookup_offset(100).seconds(), 7200);
  EXPECT_EQ(changing.lookup_offset(199).seconds(), 7200);
  EXPECT_EQ(changing.lookup_offset(200).seconds(), -3600);
  // 150 + 7200 is 7350 seconds, or 02:02:30.
  EXPECT_EQ(unix(150, 0, changing).to_plain_date_time().to_string(), "1970-01-01T02:02:30");
  EXPECT_TRUE(utc_zone().is_fixed());
  EXPECT_EQ(utc_zone().offsets[0].seconds(), utc_offset.seconds());
}

TEST(Calendar, YearDeltas) {
  // Entry y leaves out year y itself: entry 1 counts year 0, entry 5 counts years 0 and 4, and
  // entry 101 takes in year 100, which adds nothing.
  EXPECT_EQ(year_deltas[0], 0);
  EXPECT_EQ(year_deltas[1], 1);
  EXPECT_EQ(year_deltas[5], 2);
  EXPECT_EQ(year_deltas[101], 25);
  EXPECT_EQ(year_deltas[400], 97);
}

TEST(Calendar, FloorDivisionAndModulo) {
  struct Case {
    int line;
    std::int64_t a, b, div, mod;
  };
  // The rows cover each pairing of signs and exact division; in each, a equals b * div + mod.
  const Case cases[] = {
      {__LINE__, 7, 2, 3, 1},    {__LINE__, -7, 2, -4, 1},         {__LINE__, 7, -2, -4, -1},
      {__LINE__, -7, -2, 3, -1}, {__LINE__, -86400, 86400, -1, 0}, {__LINE__, -1, 86400, -1, 86399},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(floor_div_int64(c.a, c.b), c.div);
    EXPECT_EQ(floor_mod_int64(c.a, c.b), c.mod);
  }
}

}  // namespace
}  // namespace x::time
