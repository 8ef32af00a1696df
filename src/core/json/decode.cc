/*
 * Checks the type of a JSON value and converts it, raising through `fail` with the caller's path
 * at the first mismatch. The decoders never coerce between kinds, so the string "1" is not a
 * number. Field lookup is shared by optional and required members.
 */
#include "core/json/decode.h"

#include <cmath>

namespace core::json {

void fail(const JsonPath& path, std::string message) {
  throw JsonDecodeError(path, std::move(message));
}

const Json* find_field(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto& members = object.get_ref<const Json::object_t&>();
  // A scan in insertion order, so the cost grows with the number of members.
  for (const auto& [k, v] : members) {
    if (k == key) return &v;
  }
  return nullptr;
}

void expect_object(const Json& value, const JsonPath& path, std::string_view type_name) {
  if (!value.is_object()) fail(path, "Expected object to deserialize " + std::string(type_name));
}

const Json& required_field(const Json& object, std::string_view key, const JsonPath& path) {
  const Json* field = find_field(object, key);
  if (field == nullptr) fail(path, "Missing field " + std::string(key));
  return *field;
}

std::string decode_string(const Json& value, const JsonPath& path) {
  if (!value.is_string()) fail(path, "String::from_json: expected string");
  return value.get_ref<const std::string&>();
}

bool decode_bool(const Json& value, const JsonPath& path) {
  if (!value.is_boolean()) fail(path, "Bool::from_json: expected boolean");
  return value.get<bool>();
}

std::int32_t decode_int(const Json& value, const JsonPath& path) {
  constexpr std::int64_t kMin = INT32_MIN, kMax = INT32_MAX;
  // The library counts unsigned values as integers too, so they are excluded here and handled
  // below.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    const std::int64_t i = value.get<std::int64_t>();
    if (i < kMin || i > kMax) fail(path, "Int::from_json: overflow");
    return static_cast<std::int32_t>(i);
  }
  if (value.is_number_unsigned()) {
    // Compared as unsigned, because 18446744073709551615 would turn into -1 as a signed value and
    // pass the range check.
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(kMax)) {
      fail(path, "Int::from_json: overflow");
    }
    return static_cast<std::int32_t>(value.get<std::uint64_t>());
  }
  if (!value.is_number_float() || !std::isfinite(value.get<double>())) {
    fail(path, "Int::from_json: expected number");
  }
  // Cutting comes before the range check, so 2147483647.5 becomes 2147483647 and is accepted. The
  // check must precede the cast, which is undefined for a double out of range.
  const double d = std::trunc(value.get<double>());
  if (d < static_cast<double>(kMin) || d > static_cast<double>(kMax)) {
    fail(path, "Int::from_json: overflow");
  }
  return static_cast<std::int32_t>(d);
}

}  // namespace core::json
