#include "internal/errno/errno.h"

#include <cstring>

#include "core/utf8.h"
#include "internal/c/pointer.h"

namespace tavik::internal::errno_ {

std::string Errno::to_string() const {
  // glibc's strerror gives "Unknown error <n>" rather than null for numbers it does not know;
  // null stays handled for platforms that do return it.
  const char* text = std::strerror(number_);
  if (text == nullptr) return "Errno(" + std::to_string(number_) + ")";
  const std::size_t length = c::strlen(c::Pointer(const_cast<char*>(text)));
  return core::utf8::decode_lenient(std::string_view(text, length));
}

}  // namespace tavik::internal::errno_
