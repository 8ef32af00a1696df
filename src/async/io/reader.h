// `Reader`: the input side of every byte stream (files, pipe read ends, TCP and TLS
// connections, HTTP bodies).
//
// A reader type implements two primitives:
//   `_get_internal_buffer()`  its one `ReaderBuffer`, made in its constructor (always the same).
//   `_direct_read(into)`      an unbuffered read from the source into `into`: suspends until at
//                             least one byte or the end is available, returns how many bytes it
//                             stored (never more than `into.size()`), 0 only at the end.
// and receives five operations written once here, each serving buffered bytes before it touches
// the source. Errors of the source (`OSError`, `Cancelled` ...) pass through unchanged; the end
// of the stream is an error only for `read_exactly` (`ReaderClosed`). A reader is used by one
// coroutine at a time; the memory `into` points to must stay alive until the read returns.
//
//   while (auto line = co_await reader.read_until("\n")) use(*line);
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "async/internal/coroutine/async.h"
#include "async/io/bytes.h"
#include "async/io/data.h"
#include "async/io/reader_buffer.h"
#include "async/io/reader_closed.h"

namespace async::io {

class Reader {
 public:
  // Each read from the source in `read_all` and `drop` asks for at most this many bytes.
  static constexpr std::size_t kChunk = 1024;

  virtual ~Reader() = default;

  virtual ReaderBuffer& _get_internal_buffer() = 0;
  virtual Async<std::size_t> _direct_read(std::span<char> into) = 0;

  // Up to `into.size()` bytes: buffered bytes when there are any (no I/O then, even if fewer
  // than asked), else one `_direct_read` straight into `into`. 0 at the end of the stream.
  Async<std::size_t> read(std::span<char> into);

  // Up to `into.size()` bytes that are at hand without waiting: the buffered ones. Never reads
  // from the source and never suspends; 0 when nothing is at hand, which says nothing about the
  // end of the stream. It lets a copy take everything already there in one piece after a
  // `read` that waited. A reader type that decodes bytes buffered in a stream below it (an HTTP
  // body) replaces it to decode what is buffered there too.
  virtual std::size_t read_buffered(std::span<char> into);

  // Skips n bytes; returns how many were skipped, fewer when the stream ends first.
  Async<std::size_t> drop(std::size_t n);

  // Exactly n bytes; raises `ReaderClosed` when the stream ends first (the bytes consumed by
  // this call are then lost).
  Async<Bytes> read_exactly(std::size_t n);

  // Everything up to the end of the stream, in the `Bytes` form. A reader type whose source can
  // hand over its rest at once (a regular file) may replace it; the result stays the same.
  virtual Async<Data> read_all();

  // The text up to the next `separator` (which is consumed and not returned); at the end of the
  // stream the rest without a separator, or none when nothing is left. Raises
  // `core::utf8::Malformed` when the text is not UTF-8, leaving it and the separator buffered.
  // An empty separator gives the empty text without I/O. With `max_bytes`, a text longer than
  // that raises `core::Failure` ("line longer than <max_bytes> bytes") once that many bytes have
  // come without a separator, so a peer that never sends one cannot fill memory; the bytes stay
  // buffered.
  Async<std::optional<std::string>> read_until(std::string separator,
                                               std::optional<std::size_t> max_bytes = std::nullopt);
};

}  // namespace async::io
