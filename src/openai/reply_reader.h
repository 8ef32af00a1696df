// The body of a model-service reply, read with the two limits that keep a chat attempt from
// waiting or growing for ever.
//
// A service that stops sending in the middle of a reply would otherwise hold the agent until
// the connection dies, which may be never: every read from the source that receives nothing
// for `idle_limit_ms` fails with `async::TimeoutError`, and the chat call retries that like any
// other failure. A source that keeps sending would otherwise fill memory, since a whole reply
// is held before it is decoded: more than `max_bytes` fails with `core::Failure`
// ("reply body larger than <max_bytes> bytes"). Errors of the source pass through unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "async/async.h"
#include "async/io/reader.h"

namespace tavik::openai {

// How long a read of a reply may wait for its next byte.
inline constexpr std::int64_t kIdleLimitMs = 10 * 60 * 1000;
// Far above any chat reply (a reply of the largest output budgets is a few megabytes).
inline constexpr std::size_t kMaxReplyBytes = std::size_t{64} << 20;

class ReplyReader : public async::io::Reader {
 public:
  // `source` must outlive the reader.
  ReplyReader(async::io::Reader& source, std::int64_t idle_limit_ms,
              std::size_t max_bytes = kMaxReplyBytes)
      : source_(source), idle_limit_ms_(idle_limit_ms), max_bytes_(max_bytes) {}

  async::io::ReaderBuffer& _get_internal_buffer() override { return buffer_; }
  async::Async<std::size_t> _direct_read(std::span<char> into) override;

 private:
  async::io::Reader& source_;
  std::int64_t idle_limit_ms_;
  std::size_t max_bytes_;
  std::size_t received_ = 0;
  async::io::ReaderBuffer buffer_;
};

}  // namespace tavik::openai
