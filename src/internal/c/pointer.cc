/*
 * Each function unwraps or wraps the raw address and leaves the work to the C library.
 */
#include "internal/c/pointer.h"

#include <cstdlib>

namespace tavik::internal::c {

Pointer malloc(std::size_t size) {
  return Pointer(std::malloc(size));
}

void free(Pointer block) {
  std::free(block.address());
}

std::size_t strlen(Pointer text) {
  return std::strlen(static_cast<const char*>(text.address()));
}

}  // namespace tavik::internal::c
