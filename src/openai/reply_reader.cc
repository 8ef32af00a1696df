#include "openai/reply_reader.h"

#include <algorithm>
#include <string>

#include "async/with_timeout.h"
#include "core/error.h"

namespace tavik::openai {

async::Async<std::size_t> ReplyReader::_direct_read(std::span<char> into) {
  // One byte beyond the limit is asked for, so a body of exactly max_bytes passes.
  const std::size_t room = max_bytes_ - std::min(received_, max_bytes_) + 1;
  const std::span<char> part = into.first(std::min(into.size(), room));
  const std::size_t n = co_await async::with_timeout(
      idle_limit_ms_,
      [this, part]() -> async::Async<std::size_t> { co_return co_await source_.read(part); });
  received_ += n;
  if (received_ > max_bytes_) {
    throw core::Failure("reply body larger than " + std::to_string(max_bytes_) + " bytes");
  }
  co_return n;
}

}  // namespace tavik::openai
