/*
 * Looks up fields of JSON objects and converts them, raising a decode error when a field does not
 * fit. The other lookups build on `field`, which tells an absent key from a null one, or on
 * `present_field`, which treats both as absent. Which of the two a reader uses decides what null
 * means to it.
 */
#include "openai/read_helpers.h"

#include <cmath>

namespace tavik::openai::detail {

void expect_object(const Json& value, const JsonPath& path) {
  if (!value.is_object()) core::json::fail(path, "Expected an object");
}

const Json* field(const Json& object, std::string_view key) {
  return core::json::find_field(object, key);
}

const Json* present_field(const Json& object, std::string_view key) {
  const Json* v = field(object, key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

// Reports a wrong kind at the field's own path, whereas optional_string reports it at the object's
// path and names the key in the message.
std::optional<std::string> optional_text(const Json& object, std::string_view key,
                                         const JsonPath& path) {
  const Json* v = present_field(object, key);
  if (v == nullptr) return std::nullopt;
  return core::json::decode_string(*v, path.key(key));
}

std::string missing(std::string_view key) {
  return "Missing '" + std::string(key) + "' field";
}

// Only an absent key fails; a null is returned, and the caller must deal with it. The reference
// points into `object`.
const Json& required_field(const Json& object, std::string_view key, const JsonPath& path) {
  const Json* v = field(object, key);
  if (v == nullptr) core::json::fail(path, missing(key));
  return *v;
}

std::string required_string(const Json& object, std::string_view key, const JsonPath& path) {
  const Json* v = field(object, key);
  // Null and wrong kinds are also reported as missing.
  if (v == nullptr || !v->is_string()) core::json::fail(path, missing(key));
  return v->get<std::string>();
}

// Takes any JSON number, not just whole ones: 2.9 gives 2, and 5000000000 gives 2147483647.
std::int32_t required_int(const Json& object, std::string_view key, const JsonPath& path) {
  const Json* v = field(object, key);
  if (v == nullptr || !v->is_number()) core::json::fail(path, missing(key));
  return saturating_int(*v);
}

std::optional<std::string> optional_string(const Json& object, std::string_view key,
                                           const JsonPath& path) {
  const Json* v = present_field(object, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) {
    core::json::fail(path, "Expected '" + std::string(key) + "' to be a string");
  }
  return v->get<std::string>();
}

std::int32_t saturating_int(const Json& number) {
  constexpr std::int64_t kMin = INT32_MIN, kMax = INT32_MAX;
  // Has to come before the signed test, which nlohmann also answers with true for unsigned
  // numbers. A value above INT64_MAX read as signed would turn negative and clamp to the wrong
  // end.
  if (number.is_number_unsigned()) {
    const std::uint64_t u = number.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(kMax) ? INT32_MAX : static_cast<std::int32_t>(u);
  }
  if (number.is_number_integer()) {
    const std::int64_t i = number.get<std::int64_t>();
    return static_cast<std::int32_t>(i < kMin ? kMin : i > kMax ? kMax : i);
  }
  const double d = number.get<double>();
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(d)) return 0;
  // Both bounds are tested before the cast, since converting an out-of-range double to an integer
  // is undefined. What remains is cut toward zero, so -2.9 gives -2.
  if (d >= static_cast<double>(kMax)) return INT32_MAX;
  if (d <= static_cast<double>(kMin)) return INT32_MIN;
  return static_cast<std::int32_t>(std::trunc(d));
}

}  // namespace tavik::openai::detail
