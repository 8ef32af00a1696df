// Typed decoding of JSON values.
//
// The building blocks of every reader that turns a JSON value into a typed value: each takes
// the value and its path and either returns the typed value or raises JsonDecodeError with
// that path and the conventional message of the general JSON facility ("Missing field ...",
// "Expected object to deserialize ...", "String::from_json: expected string", ...).
// Readers with texts of their own (the chat-completion types) use fail() with theirs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json/decode_error.h"
#include "core/json/json.h"
#include "core/json/path.h"

namespace core::json {

// Raises JsonDecodeError(path, message).
[[noreturn]] void fail(const JsonPath& path, std::string message);

// The member `key` of `object`, or nullptr when there is none (or `object` is no object).
// The pointer borrows from `object`.
const Json* find_field(const Json& object, std::string_view key);

// Raises "Expected object to deserialize " + type_name unless `value` is an object.
void expect_object(const Json& value, const JsonPath& path, std::string_view type_name);

// The member `key` of the object `object` at `path`; raises "Missing field " + key.
const Json& required_field(const Json& object, std::string_view key, const JsonPath& path);

// "String::from_json: expected string" unless a string.
std::string decode_string(const Json& value, const JsonPath& path);

// "Bool::from_json: expected boolean" unless a boolean.
bool decode_bool(const Json& value, const JsonPath& path);

// A number cut toward zero to a 32-bit integer: "Int::from_json: expected number" unless a
// finite number, "Int::from_json: overflow" when outside -2147483648..2147483647.
std::int32_t decode_int(const Json& value, const JsonPath& path);

// The elements of an array, each read by `element`(value, path of the element):
// "Array::from_json: expected array" unless an array.
template <class F>
auto decode_array(const Json& value, const JsonPath& path, F&& element)
    -> std::vector<std::decay_t<decltype(element(value, path))>> {
  if (!value.is_array()) fail(path, "Array::from_json: expected array");
  std::vector<std::decay_t<decltype(element(value, path))>> out;
  out.reserve(value.size());
  std::size_t i = 0;
  for (const Json& item : value) out.push_back(element(item, path.index(i++)));
  return out;
}

}  // namespace core::json
