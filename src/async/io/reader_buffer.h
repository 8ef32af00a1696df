// `ReaderBuffer`: the read-ahead buffer of one reader.
//
// It is what lets `Reader::read_until` look ahead for a separator and keep whatever follows it
// for the next call. The unread bytes lie in `buf` from `start` for `len` bytes; a new buffer is
// empty and allocates nothing. The capacity is always a multiple of 1024 and never shrinks; it
// grows on demand without a bound of its own, moving the unread bytes to the front before it
// reallocates, and at least doubling when it does reallocate, so that a long line arriving in
// small pieces costs copying linear in its length. There is no end-of-stream flag: whether the
// source has ended is learnt afresh from a `_direct_read` that returns 0.
//
// Every byte stored stays buffered until consumed, also when a read fails or is cancelled: a
// later call finds it. Used on the event-loop thread by one coroutine at a time; no lock.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "async/internal/coroutine/async.h"

namespace async::io {

class Reader;

class ReaderBuffer {
 public:
  // Capacities are multiples of this, so small streams cost one modest allocation.
  static constexpr std::size_t kGranule = 1024;

  ReaderBuffer() = default;
  ReaderBuffer(const ReaderBuffer&) = delete;
  ReaderBuffer& operator=(const ReaderBuffer&) = delete;
  // A reader type that moves takes its unread bytes along.
  ReaderBuffer(ReaderBuffer&&) = default;
  ReaderBuffer& operator=(ReaderBuffer&&) = default;

  std::size_t capacity() const { return buf.size(); }
  // The unread bytes; valid until the buffer next changes.
  std::string_view unread() const { return {buf.data() + start, len}; }

  // Makes room for n bytes counted from `start`; `len` does not change.
  void enlarge_to(std::size_t n);

  // Reads from `reader` until at least n bytes are buffered; false when the stream ends first
  // (what was read stays buffered). Each read asks for all the free space behind the unread
  // bytes.
  Async<bool> try_ensure(Reader& reader, std::size_t n);

  // The offset from `start` of the first occurrence of `pattern` in the unread stream, reading
  // more as needed; none when the stream ends first. Consumes nothing. No position is tried
  // twice as the start of a match. An empty pattern gives 0 without I/O. With `limit`, only an
  // occurrence starting at most `limit` bytes in is looked for: once none can, the answer is
  // none with more than `limit` bytes buffered, and nothing more is read.
  Async<std::optional<std::size_t>> find_opt(
      Reader& reader, std::string pattern,
      std::size_t limit = std::numeric_limits<std::size_t>::max());

  // Consumes n buffered bytes; n > len is a broken invariant and aborts.
  void drop(std::size_t n);

  // Moves the first unread bytes, as many as `into` holds, there and consumes them; returns
  // their number.
  std::size_t take(std::span<char> into);

  std::size_t start = 0;
  std::size_t len = 0;
  std::vector<char> buf;
};

}  // namespace async::io
