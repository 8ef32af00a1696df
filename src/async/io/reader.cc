/*
 * Builds the reading operations on two virtuals: the reader's own `ReaderBuffer` and its raw read.
 * `read` drains the buffer before it turns to the source, which keeps the stream in order, and
 * `read_exactly` and `read_all` inherit that by looping over it. `drop` and `read_until` work on
 * the buffer directly, because they may read past their target and must leave the surplus for the
 * next call.
 */
#include "async/io/reader.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/utf8.h"

namespace async::io {

Async<std::size_t> Reader::read(std::span<char> into) {
  ReaderBuffer& rb = _get_internal_buffer();
  if (rb.len > 0) co_return rb.take(into);
  co_return co_await _direct_read(into);
}

std::size_t Reader::read_buffered(std::span<char> into) {
  return _get_internal_buffer().take(into);
}

Async<std::size_t> Reader::drop(std::size_t n) {
  ReaderBuffer& rb = _get_internal_buffer();
  if (rb.len >= n) {
    rb.drop(n);
    co_return n;
  }
  // Buffered bytes count as skipped; emptying the buffer then frees it as scratch space for the
  // reads below.
  std::size_t skipped = rb.len;
  rb.start = 0;
  rb.len = 0;
  rb.enlarge_to(kChunk);
  for (;;) {
    std::size_t k = co_await _direct_read(std::span<char>(rb.buf.data(), rb.capacity()));
    rb.len = k;
    if (k == 0) co_return skipped;
    skipped += k;
    if (skipped >= n) {
      // With `ab` buffered, n = 5 and a read of `cdefgh`, skipped is 8, so surplus is 3 and `fgh`
      // stays, at start 6 - 3 = 3.
      std::size_t surplus = skipped - n;
      rb.start = k - surplus;
      rb.len = surplus;
      if (surplus == 0) rb.start = 0;
      co_return n;
    }
  }
}

Async<Bytes> Reader::read_exactly(std::size_t n) {
  std::string result(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    std::size_t k = co_await read(std::span<char>(result.data() + got, n - got));
    if (k == 0) throw ReaderClosed();
    got += k;
  }
  co_return Bytes(std::move(result));
}

Async<Data> Reader::read_all() {
  std::vector<std::unique_ptr<char[]>> full;
  auto current = std::make_unique<char[]>(kChunk);
  std::size_t fill = 0;
  for (;;) {
    // The span is never empty, since a full chunk is replaced at once, so 0 can only mean the end.
    std::size_t k = co_await read(std::span<char>(current.get() + fill, kChunk - fill));
    if (k == 0) break;
    fill += k;
    if (fill == kChunk) {
      full.push_back(std::move(current));
      current = std::make_unique<char[]>(kChunk);
      fill = 0;
    }
  }
  std::string result;
  result.reserve(full.size() * kChunk + fill);
  for (const auto& chunk : full) result.append(chunk.get(), kChunk);
  result.append(current.get(), fill);
  co_return Data(Bytes(std::move(result)));
}

Async<std::optional<std::string>> Reader::read_until(std::string separator,
                                                     std::optional<std::size_t> max_bytes) {
  ReaderBuffer& rb = _get_internal_buffer();
  const std::size_t limit = max_bytes.value_or(std::numeric_limits<std::size_t>::max());
  std::optional<std::size_t> q = co_await rb.find_opt(*this, separator, limit);
  // None means that the stream ended or the limit was passed; more than `limit` bytes buffered is
  // an error in both cases.
  if (!q && rb.len > limit) {
    throw core::Failure("line longer than " + std::to_string(limit) + " bytes");
  }
  if (q) {
    // Decoding before consuming leaves malformed text buffered for the caller to see again.
    std::string text = core::utf8::decode_strict(std::string_view(rb.buf.data() + rb.start, *q));
    rb.drop(*q + separator.size());
    co_return text;
  }
  if (rb.len == 0) co_return std::nullopt;
  std::string text = core::utf8::decode_strict(rb.unread());
  rb.start = 0;
  rb.len = 0;
  co_return text;
}

}  // namespace async::io
