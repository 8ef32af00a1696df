/*
 * Reads JSON numbers without raising on other kinds, and words the refusal of a NUL in a path.
 */
#include "tools/conventions/arguments.h"

#include <cmath>
#include <limits>

namespace tavik::tools::conventions {

std::optional<double> number_of(const Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::int32_t cut_to_int(double value) {
  // NaN would pass both range checks, and casting it or an out-of-range value is undefined, so
  // these go first: 3e9 gives 2147483647, -2.7 gives -2.
  if (std::isnan(value)) return 0;
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  constexpr double kMin = std::numeric_limits<std::int32_t>::min();
  if (value >= kMax) return std::numeric_limits<std::int32_t>::max();
  if (value <= kMin) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(std::trunc(value));
}

std::optional<std::string> nul_refusal(std::string_view argument, std::string_view path) {
  if (path.find('\0') == std::string_view::npos) return std::nullopt;
  return "Error: '" + std::string(argument) + "' must not contain a NUL character";
}

}  // namespace tavik::tools::conventions
