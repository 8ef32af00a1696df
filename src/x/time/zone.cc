/*
 * Finds the offset a zone has at a given Unix second and builds the zoned date and time from it.
 */
#include "x/time/time.h"

namespace x::time {

const Zone& utc_zone() {
  static const Zone zone{"UTC", {utc_offset}, {}};
  return zone;
}

ZoneOffset Zone::lookup_offset(std::int64_t unix_second) const {
  if (offsets.empty()) return utc_offset;
  if (is_fixed()) return offsets.front();
  std::size_t index = 0;
  for (const Transition& t : transitions) {
    if (t.from_second > unix_second) break;
    index = t.offset_index;
  }
  // An index with no matching offset falls back to the first one, so a faulty transition table
  // cannot read out of bounds.
  return index < offsets.size() ? offsets[index] : offsets.front();
}

ZonedDateTime ZonedDateTime::from_unix_second(std::int64_t seconds, std::int64_t nanosecond,
                                              const Zone& zone) {
  const ZoneOffset offset = zone.lookup_offset(seconds);
  return ZonedDateTime{PlainDateTime::from_unix_second(seconds, nanosecond, offset), zone, offset};
}

}  // namespace x::time
