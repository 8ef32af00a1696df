#include "internal/spawn/redirect.h"

namespace tavik::internal::spawn {

std::string Buffer::text() const {
  std::string out;
  for (const std::string& chunk : chunks_) out += chunk;
  return out;
}

}  // namespace tavik::internal::spawn
