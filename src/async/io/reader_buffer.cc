/*
 * Keeps the unread bytes in one contiguous block and reads ahead into the space behind them.
 * `find_opt` asks `try_ensure` for more bytes, which makes room with `enlarge_to` and then calls
 * the reader's raw read; `drop` and `take` consume from the front. Because `enlarge_to` may move
 * the bytes, search offsets are relative to `start`.
 */
#include "async/io/reader_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>

#include "async/io/reader.h"

namespace async::io {

namespace {

std::size_t round_up(std::size_t n) {
  return (n + ReaderBuffer::kGranule - 1) / ReaderBuffer::kGranule * ReaderBuffer::kGranule;
}

}  // namespace

void ReaderBuffer::enlarge_to(std::size_t n) {
  if (start + n <= capacity()) return;
  if (capacity() >= n) {
    std::memmove(buf.data(), buf.data() + start, len);
    start = 0;
    return;
  }
  // Growing by a constant would copy a long line once per step: quadratic in its length.
  std::vector<char> grown(std::max(round_up(n), 2 * capacity()));
  if (len > 0) std::memcpy(grown.data(), buf.data() + start, len);
  buf = std::move(grown);
  start = 0;
}

Async<bool> ReaderBuffer::try_ensure(Reader& reader, std::size_t n) {
  if (len >= n) co_return true;
  // Leaves at least n - len bytes free, so a read of 0 below means the end, not a full buffer.
  enlarge_to(n);
  while (len < n) {
    std::size_t end = start + len;
    std::size_t k =
        co_await reader._direct_read(std::span<char>(buf.data() + end, capacity() - end));
    if (k == 0) co_return false;
    len += k;
  }
  co_return true;
}

Async<std::optional<std::size_t>> ReaderBuffer::find_opt(Reader& reader, std::string pattern,
                                                         std::size_t limit) {
  const std::size_t p = pattern.size();
  if (p == 0) co_return 0;
  std::size_t i = 0;
  for (;;) {
    if (!co_await try_ensure(reader, i + p)) co_return std::nullopt;
    std::string_view range(buf.data() + start + i, len - i);
    std::size_t q = range.find(pattern);
    if (q != std::string_view::npos) {
      if (i + q > limit) co_return std::nullopt;
      co_return i + q;
    }
    // The last p - 1 bytes may begin a match: `abc\r` with pattern `\r\n` gives i = 4 - 2 + 1 = 3,
    // so the search resumes at the `\r`.
    i = len - p + 1;
    if (i > limit) co_return std::nullopt;
  }
}

void ReaderBuffer::drop(std::size_t n) {
  // Without this check the unsigned subtraction would wrap to a huge length.
  if (n > len) std::abort();
  len -= n;
  start = len == 0 ? 0 : start + n;
}

std::size_t ReaderBuffer::take(std::span<char> into) {
  const std::size_t n = std::min(len, into.size());
  if (n > 0) std::memcpy(into.data(), buf.data() + start, n);
  drop(n);
  return n;
}

}  // namespace async::io
