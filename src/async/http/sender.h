// `Sender`: writes HTTP/1.1 request and response heads and chunked bodies to a byte stream.
//
// A head is assembled in a fixed 1024-byte buffer from the request or status line, the header
// lines rendered once at construction (`extra_headers`), the call's own headers and the framing
// line "Transfer-Encoding: chunked"; each body `write_once` then appends exactly one chunk. Bytes
// reach the stream only when the buffer is too full for the next piece, on `flush` and on
// `end_body`, so a head with a small body leaves in one stream write. No Content-Length, Host or
// Connection header is written on our own account.
//
// Guarantees beyond the plain format:
//   - A path, reason, header name or header value holding CR, LF or NUL is refused with
//     `HttpProtocolError::BadRequest` before any byte of the head is buffered: such text could
//     split one message into two.
//   - A response with status 1xx, 204 or 304 carries no framing line and no chunks (not even the
//     last chunk): a peer would read those bytes as the start of the next response. Writing body
//     bytes to such a response raises `core::Failure`.
//   - A response sent with `Framing::UntilClose` (to a peer that does not know the chunked
//     coding) carries no framing line and its body bytes go out as they are; the connection's
//     end ends the body, so the caller closes it after `end_body`.
//   - A response sent with `BodyBytes::Dropped` (the answer to HEAD) has the head a GET would
//     get, framing line included, and nothing after it: what is written as its body is
//     dropped, the last chunk too, so the peer, which reads no body, finds the next response
//     where it looks for it.
// A head while a body is open, or a body write before any head, breaks the caller's contract:
// the process aborts. Used by one coroutine at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "async/http/header_map.h"
#include "async/http/request_method.h"
#include "async/io/writer.h"

namespace async::http {

class Sender : public io::Writer {
 public:
  static constexpr std::size_t kBufferSize = 1024;
  // The framing of the largest chunk that fits the buffer: three hex digits, two CR LF.
  static constexpr std::size_t kChunkFraming = 7;
  // The most `write_reader` passes on in one chunk: a read with what came behind it.
  static constexpr std::size_t kMaxCopyChunk = 16 * 1024;

  // Body: chunks follow. NoBody: the status allows no body. Raw: an unframed body follows.
  // Dropped: the head has been written and nothing more goes out until `end_body`.
  enum class Mode { Head, Body, NoBody, Raw, Dropped };
  enum class Framing { Chunked, UntilClose };
  enum class BodyBytes { Sent, Dropped };

  // Renders `headers` into `extra_headers`; raises `BadRequest` for CR, LF or NUL in them.
  Sender(io::Writer& writer, const HeaderMap& headers);

  // The request head; nothing is flushed. Aborts in body mode.
  Async<void> send_request(RequestMethod method, std::string path, const HeaderMap& headers);
  // The response head; nothing is flushed. Aborts in body mode.
  Async<void> send_response(std::int32_t code, std::string reason, const HeaderMap& headers,
                            Framing framing = Framing::Chunked, BodyBytes body = BodyBytes::Sent);
  // One header line per entry, in order.
  Async<void> send_headers(const HeaderMap& headers);

  // Head mode: buffers raw head bytes. Body mode: appends one chunk of what fits. Raw mode:
  // buffers the body bytes as they are. Dropped mode: takes them all and sends nothing.
  Async<std::size_t> write_once(std::string_view bytes) override;
  // Copies `reader` into the body until its end, each read passed on at once: after a flush,
  // every read, together with what the reader already has at hand behind it
  // (`Reader::read_buffered`), up to `kMaxCopyChunk` bytes, lands in a buffer of the copy's own
  // behind room for its chunk head and leaves as one chunk in one stream write. A relayed event
  // stream is thus never held back waiting for more, and a source that has run ahead costs one
  // write for all that waits. The body is not ended. In the unframed mode the bytes go out as
  // they are read; in the dropped mode nothing is read. Errors of the reader or the stream are
  // raised; what was written stays written.
  Async<void> write_reader(io::Reader& reader) override;
  // Writes the buffered bytes to the stream.
  Async<void> flush();
  // The last chunk (none for a response without a body or framing), a flush, back to head mode.
  Async<void> end_body();
  // `bytes` as the rest of the body (one chunk), then `end_body`: what is buffered (a head, say),
  // the chunk and the last chunk leave together in one vectored write of the stream, without
  // being copied into the buffer. In head mode it aborts; where the body is dropped or framed
  // by the connection's end it does what `write` and `end_body` would.
  Async<void> end_body_with(std::string_view bytes);

  Mode mode() const { return mode_; }
  std::size_t pos() const { return pos_; }
  const std::string& extra_headers() const { return extra_headers_; }

 private:
  // Head bytes that fit go in without a suspension point; the rest take the `write` path.
  bool try_append(std::string_view bytes);
  // The size line of a chunk of `n` bytes, behind what is buffered; the caller made room.
  void append_chunk_size(std::size_t n);
  Async<void> buffer_head(std::string_view bytes);
  // Copies what fits of `bytes` into the buffer, flushing first when it is full.
  Async<std::size_t> buffer_raw(std::string_view bytes);

  Mode mode_ = Mode::Head;
  std::size_t pos_ = 0;
  io::Writer& writer_;
  std::array<char, kBufferSize> buf_;
  std::string extra_headers_;
};

// Raises `BadRequest` when `text` holds CR, LF or NUL.
void check_head_text(std::string_view text);

}  // namespace async::http
