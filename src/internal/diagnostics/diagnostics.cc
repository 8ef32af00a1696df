#include "internal/diagnostics/diagnostics.h"

#include "core/error.h"
#include "core/json/parse.h"

namespace tavik::internal::diagnostics {

namespace {

constexpr std::string_view kBlank = " \n\r\t";

std::string_view trim(std::string_view s) {
  const std::size_t first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlank) - first + 1);
}

}  // namespace

Diagnostics from_jsonl(std::string_view text) {
  Diagnostics out;
  std::size_t start = 0;
  while (true) {
    const std::size_t newline = text.find('\n', start);
    const std::string_view piece = trim(text.substr(
        start, newline == std::string_view::npos ? std::string_view::npos : newline - start));
    if (!piece.empty()) {
      try {
        out.push(Diagnostic::from_json(core::json::parse(piece), core::json::JsonPath()));
      } catch (const core::Error&) {
        // Not JSON, or not a diagnostic: toolchain chatter.
      }
    }
    if (newline == std::string_view::npos) break;
    start = newline + 1;
  }
  return out;
}

}  // namespace tavik::internal::diagnostics
