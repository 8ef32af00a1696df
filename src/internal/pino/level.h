// The levels of log records, lowest first. A logger writes a record only when the call's
// level is at or above its own; Fatal is therefore always written.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace tavik::internal::pino {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Fatal = 5 };

// Levels order by ordinal: negative, 0 or positive.
inline int compare(Level a, Level b) {
  return static_cast<int>(a) - static_cast<int>(b);
}

// "Trace", "Debug", "Info", "Warn", "Error" or "Fatal": the text records carry.
std::string_view level_name(Level level);

// The level's name as a JSON string.
inline nlohmann::ordered_json to_json(Level level) {
  return std::string(level_name(level));
}

}  // namespace tavik::internal::pino
