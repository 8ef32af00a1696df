#include "internal/spawn/output_cap.h"

namespace tavik::internal::spawn {

namespace {

// The longest a character's trail of continuation bytes can be.
constexpr std::size_t kMaxContinuation = 3;

bool is_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

std::size_t OutputCap::admit(std::string_view bytes) {
  std::size_t keep = 0;
  if (dropped_ == 0) {
    const std::size_t room = limit_ - kept_;
    if (bytes.size() <= room) {
      keep = bytes.size();
    } else {
      // Back to the start of the character the limit falls in; input that is not UTF-8 has
      // no such start nearby and is cut at the limit.
      keep = room;
      std::size_t back = 0;
      while (back < kMaxContinuation && keep > back && is_continuation(bytes[keep - back])) {
        ++back;
      }
      if (!is_continuation(bytes[keep - back])) keep -= back;
    }
  }
  kept_ += keep;
  dropped_ += static_cast<std::int64_t>(bytes.size() - keep);
  return keep;
}

}  // namespace tavik::internal::spawn
