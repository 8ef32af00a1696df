// The JSON value of the program.
//
// Every JSON value is an nlohmann::ordered_json: objects keep their keys in insertion order,
// which is the order in which each owner writes them. Values are read by our own reader
// (core/json/parse.h) and written by the library's writer (core/json/write.h).
#pragma once

#include <nlohmann/json.hpp>

namespace core::json {

using Json = nlohmann::ordered_json;

}  // namespace core::json
