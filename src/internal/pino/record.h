// One log record: a JSON object with a fixed head, then the logger's bound fields, then the
// call's fields.
//
// Head keys in order: "level" (the level's name), "pid", "msg", "hostname" (only when the host
// name could be read) and "time" (milliseconds since the epoch). A later key that is already
// present keeps its first position and takes the later value, so a bound "msg" replaces the
// message at the third position and a call field replaces a bound field of the same name.
// "pid" and "time" are integers, written without fraction or exponent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/pino/level.h"

namespace tavik::internal::pino {

// Fields of a record: a JSON object whose keys keep their insertion order; setting a key
// that is there replaces its value in place. A null value counts as no fields.
using Fields = nlohmann::ordered_json;

// What the head takes from the process and the clock.
struct RecordHead {
  std::int64_t pid = 0;
  std::optional<std::string> hostname;  // absent when it could not be read
  std::int64_t time_ms = 0;
};

nlohmann::ordered_json build_record(Level level, std::string_view msg, const RecordHead& head,
                                    const Fields& bound, const Fields& call);

// Sets every field of `fields` into the object `into`, in order.
void set_fields(nlohmann::ordered_json& into, const Fields& fields);

// The record as compact JSON text, without the line's newline. Never fails: bytes that are
// not UTF-8 inside strings are written as U+FFFD.
std::string record_text(const nlohmann::ordered_json& record);

// The head values of a record made now: this process's id, the host name looked up anew, the
// current time.
RecordHead current_head();

}  // namespace tavik::internal::pino
