#include <cstdlib>

#include "core/utf8.h"
#include "internal/os/os.h"

namespace tavik::internal::os {

std::optional<std::string> getenv(std::string_view name) {
  // A name with a NUL inside would be cut short by the C call and find another variable.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string native(name);
  const char* value = std::getenv(native.c_str());
  if (value == nullptr) return std::nullopt;
  return core::utf8::decode_strict(value);
}

std::string tmpdir() {
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    if (std::optional<std::string> value = getenv(name)) return *std::move(value);
  }
  return "/tmp";
}

}  // namespace tavik::internal::os
