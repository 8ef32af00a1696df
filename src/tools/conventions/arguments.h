// How a tool reads its arguments, and how it words what it cannot take.
//
// The agent hands a tool the arguments as it parsed them; nothing has checked them against the
// schema. A tool reads them in one of two ways:
//
// - As a record, through a reader built from the decoders of core/json/decode.h: the arguments
//   must be an object ("Expected object to deserialize <Record>"), the fields that are present
//   are read in the record's declaration order, each failing at its own key
//   ("String::from_json: expected string", "Int::from_json: expected number",
//   "Int::from_json: overflow", "Bool::from_json: expected boolean"), and then the first
//   absent required field is reported ("Missing field <name>", at the record). An optional
//   field that is absent or null is absent. `decode_record` runs such a reader and keeps its
//   `JsonDecodeError`, whose text the tool puts after its own prefix.
//
//     Decoded<Input> input = decode_record([&] { return Input::from_json(args); });
//     if (!input) co_return Result::error(prefix + input.error->to_string(), input.error);
//
// - Field by field, where a tool's own rules differ from a record's (kinds it tolerates,
//   ranges it clamps, texts of its own): `number_of` and `cut_to_int` are the pieces they
//   share.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/json/decode.h"
#include "core/json/decode_error.h"
#include "core/json/json.h"
#include "core/json/path.h"

namespace tavik::tools::conventions {

using core::json::Json;
using core::json::JsonDecodeError;
using core::json::JsonPath;

// The field `key` of the record `object` at `path`: absent when missing or null, else read by
// `decode` (one of the core::json decoders) at the key's path.
template <class F>
auto optional_field(const Json& object, std::string_view key, const JsonPath& path, F&& decode)
    -> std::optional<std::decay_t<decltype(decode(object, path))>> {
  const Json* field = core::json::find_field(object, key);
  if (field == nullptr || field->is_null()) return std::nullopt;
  return decode(*field, path.key(key));
}

inline std::optional<std::string> optional_string(const Json& object, std::string_view key,
                                                  const JsonPath& path = {}) {
  return optional_field(object, key, path, core::json::decode_string);
}
inline std::optional<std::int32_t> optional_int(const Json& object, std::string_view key,
                                                const JsonPath& path = {}) {
  return optional_field(object, key, path, core::json::decode_int);
}
inline std::optional<bool> optional_bool(const Json& object, std::string_view key,
                                         const JsonPath& path = {}) {
  return optional_field(object, key, path, core::json::decode_bool);
}

// A required field that was read as optional: its value, or "Missing field <key>" at `path`.
template <class T>
T required(std::optional<T> value, std::string_view key, const JsonPath& path = {}) {
  if (!value) core::json::fail(path, "Missing field " + std::string(key));
  return std::move(*value);
}

// What a record reader made of the arguments: the record, or the decoding error it raised.
template <class T>
struct Decoded {
  std::optional<T> value;
  std::shared_ptr<const JsonDecodeError> error;

  explicit operator bool() const { return value.has_value(); }
  T& operator*() { return *value; }
  T* operator->() { return &*value; }
};

// Runs `read` (returning the record) and catches its JsonDecodeError; any other error passes.
template <class F>
auto decode_record(F&& read) -> Decoded<std::invoke_result_t<F>> {
  try {
    return {read(), nullptr};
  } catch (const JsonDecodeError& e) {
    return {std::nullopt, std::make_shared<const JsonDecodeError>(e)};
  }
}

// The value of a JSON number, integers included; absent for a missing field or any other
// kind of value.
std::optional<double> number_of(const Json* value);

// A number cut toward zero and held to the signed 32-bit range (NaN gives 0).
std::int32_t cut_to_int(double value);

// The refusal of a path argument that holds a NUL character, before any file is touched: the
// system reads a path only up to its first NUL, so such a path would name another file. The
// text names the argument: "Error: 'path' must not contain a NUL character". None for a path
// without one.
std::optional<std::string> nul_refusal(std::string_view argument, std::string_view path);

}  // namespace tavik::tools::conventions
