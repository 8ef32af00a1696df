// The bound on what a child's output may cost in memory.
//
// The runner and the process manager keep a child's piped output in memory; a child (or a
// command the model chose) can write without end, so each stream is held to a limit. Past it
// the output is still read, so the child never blocks on a full pipe, but only counted. What is
// kept is always the start of the stream, cut where a character begins, so a multi-byte
// character never ends the kept text half written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavik::internal::spawn {

// The default limit per stream: far more than any tool's answer can use, far less than a
// runaway child could fill a machine with.
inline constexpr std::size_t kOutputLimit = 64 * 1024 * 1024;

class OutputCap {
 public:
  explicit OutputCap(std::size_t limit = kOutputLimit) : limit_(limit) {}

  // How much of the next `bytes` of the stream to keep: all of it while it fits, then the
  // part up to the limit (less a character it would cut), then nothing, even for bytes that
  // would still fit. The rest counts as dropped.
  std::size_t admit(std::string_view bytes);

  std::size_t limit() const { return limit_; }
  // Bytes kept so far.
  std::size_t kept() const { return kept_; }
  // Bytes read but not kept.
  std::int64_t dropped() const { return dropped_; }

 private:
  std::size_t limit_;
  std::size_t kept_ = 0;
  std::int64_t dropped_ = 0;
};

}  // namespace tavik::internal::spawn
