/*
 * Joins admitted chunks for `text()`; a non-empty write that `OutputCap` refuses whole adds no
 * chunk, an empty one does.
 */
#include "internal/spawn/redirect.h"

namespace tavik::internal::spawn {

void Buffer::write(std::string text) {
  const std::size_t keep = cap_.admit(text);
  if (keep == 0 && !text.empty()) return;
  text.resize(keep);
  chunks_.push_back(std::move(text));
}

std::string Buffer::text() const {
  std::string out;
  for (const std::string& chunk : chunks_) out += chunk;
  return out;
}

}  // namespace tavik::internal::spawn
