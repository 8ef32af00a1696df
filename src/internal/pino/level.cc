/*
 * Maps each level to its fixed text; a value outside the enumeration, possible only through a
 * cast, falls past the switch and gives "Info".
 */
#include "internal/pino/level.h"

namespace tavik::internal::pino {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace:
      return "Trace";
    case Level::Debug:
      return "Debug";
    case Level::Info:
      return "Info";
    case Level::Warn:
      return "Warn";
    case Level::Error:
      return "Error";
    case Level::Fatal:
      return "Fatal";
  }
  return "Info";
}

}  // namespace tavik::internal::pino
