/*
 * Splits the text into lines and feeds each through the JSON parser and the diagnostic reader,
 * using their errors as the sign to skip.
 */
#include "internal/diagnostics/diagnostics.h"

#include "core/error.h"
#include "core/json/parse.h"
#include "core/lines.h"
#include "core/trim.h"

namespace tavik::internal::diagnostics {

Diagnostics from_jsonl(std::string_view text) {
  Diagnostics out;
  for (const std::string_view line : core::split_lines(text)) {
    const std::string_view piece = core::trim(line);
    if (piece.empty()) continue;
    try {
      // The push comes after the whole line is decoded, so a half-read diagnostic does not enter
      // the list.
      out.push(Diagnostic::from_json(core::json::parse(piece), core::json::JsonPath()));
    } catch (const core::Error&) {
      // Not JSON, or not a diagnostic: toolchain chatter.
    }
  }
  return out;
}

}  // namespace tavik::internal::diagnostics
