// The chunks of a streamed reply, read from its body.
//
// `read` takes the body one line at a time with the reader's `read_until("\n")` (which checks
// each line as strict UTF-8) and gives each line its meaning with `read_line`: skipped lines
// are passed over, a chunk is returned, and the "[DONE]" marker or the end of the body gives
// none. Only the current line is held, and a line longer than the cap (16 MiB by default, far
// above any chunk a service sends) fails the read with `core::Failure`, so a stream that never
// ends its line cannot fill memory. Anything after the marker is left unread, so the caller
// stops at the first none.
//
//   ChunkReader chunks(body);
//   while (auto chunk = co_await chunks.read()) builder.add_chunk(*chunk);
#pragma once

#include <cstddef>
#include <optional>

#include "async/async.h"
#include "async/io/reader.h"
#include "openai/chunk.h"

namespace tavik::openai {

// The longest line (without its LF) read from an event stream.
inline constexpr std::size_t kMaxLineBytes = std::size_t{16} << 20;

// The next chunk of the event stream on `reader`, or none at the end of the stream. The reader
// must outlive the call. Raises the reader's errors unchanged (`core::utf8::Malformed` for a
// line that is not UTF-8, `OSError`, `Cancelled` ...), `core::Failure` for a line longer than
// `max_line_bytes`, and the errors of `read_line` (the JSON reader's parse error,
// `JsonDecodeError`).
async::Async<std::optional<ChatCompletionChunk>> read(async::io::Reader& reader,
                                                      std::size_t max_line_bytes = kMaxLineBytes);

// A response body read as chunks; it holds nothing but the reader, which must outlive it.
class ChunkReader {
 public:
  explicit ChunkReader(async::io::Reader& reader, std::size_t max_line_bytes = kMaxLineBytes)
      : reader_(&reader), max_line_bytes_(max_line_bytes) {}

  // The same as `read` on the reader.
  async::Async<std::optional<ChatCompletionChunk>> read() {
    return openai::read(*reader_, max_line_bytes_);
  }

 private:
  async::io::Reader* reader_;
  std::size_t max_line_bytes_;
};

}  // namespace tavik::openai
