// Fuzz target of the JSON reader: any input either parses or raises one of the reader's two
// errors, and whatever parses writes back to a text that parses to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  core::json::Json value;
  try {
    value = core::json::parse(text);
  } catch (const core::json::ParseError& e) {
    (void)e.to_string();
    (void)e.to_json();
    return 0;
  } catch (const core::utf8::Malformed&) {
    return 0;
  }
  const std::string compact = core::json::write(value);
  const std::string pretty = core::json::write_pretty(value);
  if (core::json::parse(compact) != value || core::json::parse(pretty) != value) std::abort();
  return 0;
}
