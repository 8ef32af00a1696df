// `async::http::Reader`: reads HTTP/1.1 request and response heads from a byte stream and then
// serves the message's decoded body as a `Reader`.
//
// Heads are parsed incrementally from the stream's own buffer (`HeadParser`, with its line and
// head bounds), so whatever the stream read ahead stays there for the body and the next
// message. A request's body framing comes from its headers alone: Content-Length, chunked
// (which wins over a length), or none, which means an empty body. A response without either
// header has a body that lasts until the peer closes the stream (event streams may come that
// way); a response to HEAD and one with status 1xx, 204 or 304 has no body whatever its headers
// say. A body read returns at most the rest of one chunk, 0 at the end of the body; the CR LF
// behind a chunk is consumed with its last byte.
// Chunk-size lines are bounded like head lines and hold hexadecimal digits only, then
// optionally chunk extensions, which are checked and ignored; trailer fields after the last
// chunk are read as header lines are (and bounded as a head is) and ignored. Anything else is
// `BadRequest`. The stream ending inside a body raises `ReaderClosed`.
//
// A chunked body is read through the stream's buffer, which grows (up to `kMaxReadAhead`) to
// what the caller asks for: one read of the stream then brings as many chunks as are there,
// and `read_buffered` hands out the data of those already buffered without another read.
//
// `read_request` and `read_response` while a body is unread break the caller's contract: the
// process aborts (callers `skip_body` first). Used by one coroutine at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "async/http/body_state.h"
#include "async/http/head_parser.h"
#include "async/http/message.h"
#include "async/io/reader.h"

namespace async::http {

class Reader : public io::Reader {
 public:
  // The bound on a chunk-size line, for the same reason as on head lines.
  static constexpr std::size_t kMaxChunkLineBytes = HeadParser::kMaxLineBytes;

  // The most the stream's buffer grows to for a caller that asks for large reads of a chunked
  // body: a relay behind a fast source takes many chunks per read of the stream.
  static constexpr std::size_t kMaxReadAhead = 16 * 1024;

  explicit Reader(io::Reader& stream) : stream_(stream) {}

  // Raises `ReaderClosed` when the stream ends before the head, and the errors of `HeadParser`.
  Async<Request> read_request();
  // `method` is that of the request the response answers.
  Async<Response> read_response(RequestMethod method = RequestMethod::Get);
  // Reads and discards the rest of the current body.
  Async<void> skip_body();

  BodyState body() const { return body_; }
  // The version of the last head read, "HTTP/1.0" or "HTTP/1.1" (empty before the first).
  const std::string& version() const { return version_; }

  io::ReaderBuffer& _get_internal_buffer() override { return buffer_; }
  Async<std::size_t> _direct_read(std::span<char> into) override;
  // Body bytes at hand without reading the stream: its own buffer's, then what the stream has
  // buffered of the body, chunk framing taken off. A size line that is not plain hexadecimal
  // digits, the last chunk and a chunk's last byte whose CR LF has not come wait for the next
  // read, which reads or refuses them as usual.
  std::size_t read_buffered(std::span<char> into) override;

 private:
  // Grows the stream's buffer towards `wanted` bytes, at most `kMaxReadAhead`.
  void read_ahead(std::size_t wanted);
  // Takes up to `into.size()` bytes of the current chunk out of the stream's buffer.
  std::size_t take_buffered_chunk(std::span<char> into);
  Async<void> read_head(HeadParser& parser);
  // The next line of the stream without its CR LF; the unterminated rest at the end, none when
  // nothing is left. Lines over `kMaxChunkLineBytes` raise `BadRequest`.
  Async<std::optional<std::string>> read_line();
  // Reads the 2 bytes behind chunk data, which must be CR LF.
  Async<void> read_chunk_end();
  // Reads the trailer section behind the last chunk up to its empty line.
  Async<void> read_trailers();

  BodyState body_;
  std::string version_;
  io::Reader& stream_;
  io::ReaderBuffer buffer_;
};

}  // namespace async::http
