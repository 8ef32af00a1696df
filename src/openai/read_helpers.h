// Small readers shared by the chat-completion types.
//
// These types read JSON with texts of their own ("Missing 'id' field", "Expected an object")
// rather than the general facility's; the helpers below spell those rules once. Every failure
// raises core::json::JsonDecodeError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/decode.h"
#include "core/json/json.h"
#include "core/json/path.h"

namespace tavik::openai::detail {

using core::json::Json;
using core::json::JsonPath;

// "Expected an object" unless `value` is an object.
void expect_object(const Json& value, const JsonPath& path);

// The member `key` of the object, or nullptr when absent.
const Json* field(const Json& object, std::string_view key);

// The member `key`, or nullptr when absent or null.
const Json* present_field(const Json& object, std::string_view key);

// The member `key`, of any type; "Missing '<key>' field" when absent.
const Json& required_field(const Json& object, std::string_view key, const JsonPath& path);

// The string `key`; "Missing '<key>' field" when absent or not a string.
std::string required_string(const Json& object, std::string_view key, const JsonPath& path);

// The number `key` by the integer rule (saturating_int); "Missing '<key>' field" when absent or
// not a number.
std::int32_t required_int(const Json& object, std::string_view key, const JsonPath& path);

// The string `key`, none when absent or null; "Expected '<key>' to be a string" otherwise.
std::optional<std::string> optional_string(const Json& object, std::string_view key,
                                           const JsonPath& path);

// The string `key` read by the general string reader ("String::from_json: expected string"),
// none when absent or null: the form of a reply's message texts.
std::optional<std::string> optional_text(const Json& object, std::string_view key,
                                         const JsonPath& path);

// A number as a 32-bit integer: cut toward zero, NaN giving 0, saturating at
// -2147483648 and 2147483647. `number` must be a number.
std::int32_t saturating_int(const Json& number);

// "Missing '<key>' field".
std::string missing(std::string_view key);

}  // namespace tavik::openai::detail
