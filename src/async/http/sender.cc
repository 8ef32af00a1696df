/*
 * Turns heads and body bytes into HTTP/1.1 messages, gathered in one fixed buffer before they go
 * to the stream. `mode_` steers the order of calls: a head starts in head mode, sending it picks
 * the body mode, and `end_body` or `end_body_with` returns to head mode for the next message.
 * `write_reader` and `end_body_with` can pass body bytes around the buffer, so they flush it first
 * or send it in the same write, which keeps the bytes in order.
 */
#include "async/http/sender.h"

#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "async/http/encode_int.h"
#include "async/http/protocol_error.h"

namespace async::http {
namespace {

constexpr std::string_view kFraming = "Transfer-Encoding: chunked\r\n\r\n";
constexpr std::string_view kLastChunk = "0\r\n\r\n";

void check_headers(const HeaderMap& headers) {
  for (const auto& [name, value] : headers) {
    check_head_text(name);
    check_head_text(value);
  }
}

// The stream's `write` without copying the bytes into a `Data`: `write_once` until all are out.
Async<void> write_through(io::Writer& writer, std::string_view bytes) {
  while (!bytes.empty()) bytes.remove_prefix(co_await writer.write_once(bytes));
}

bool status_has_no_body(std::int32_t code) {
  return (code >= 100 && code < 200) || code == 204 || code == 304;
}

}  // namespace

void check_head_text(std::string_view text) {
  // The length 3 is given because a plain C string would end at the NUL and leave it out of the
  // search.
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    throw HttpProtocolError::bad_request();
  }
}

Sender::Sender(io::Writer& writer, const HeaderMap& headers) : writer_(writer) {
  check_headers(headers);
  for (const auto& [name, value] : headers) {
    extra_headers_.append(name).append(": ").append(value).append("\r\n");
  }
}

bool Sender::try_append(std::string_view bytes) {
  // All or nothing: a piece that exactly fills the buffer is taken, a larger one leaves `pos_`
  // alone. Relies on `pos_` being at most `kBufferSize`, else the subtraction would wrap.
  if (bytes.size() > kBufferSize - pos_) return false;
  std::memcpy(buf_.data() + pos_, bytes.data(), bytes.size());
  pos_ += bytes.size();
  return true;
}

void Sender::append_chunk_size(std::size_t n) {
  const std::string size = encode_int(n, 16);
  std::memcpy(buf_.data() + pos_, size.data(), size.size());
  pos_ += size.size();
  std::memcpy(buf_.data() + pos_, "\r\n", 2);
  pos_ += 2;
}

Async<void> Sender::buffer_head(std::string_view bytes) {
  // `mode_` is still `Head` while a head is written, so `write_once` hands these bytes to
  // `buffer_raw` and they are not wrapped in a chunk. This is why the senders of heads change
  // `mode_` last.
  co_await write_all(bytes);
}

Async<void> Sender::send_request(RequestMethod method, std::string path, const HeaderMap& headers) {
  if (mode_ != Mode::Head) std::abort();
  check_head_text(path);
  check_headers(headers);
  if (!try_append(method_word(method))) co_await buffer_head(method_word(method));
  if (!try_append(" ")) co_await buffer_head(" ");
  if (!try_append(path)) co_await buffer_head(path);
  if (!try_append(" HTTP/1.1\r\n")) co_await buffer_head(" HTTP/1.1\r\n");
  if (!try_append(extra_headers_)) co_await buffer_head(extra_headers_);
  co_await send_headers(headers);
  if (!try_append(kFraming)) co_await buffer_head(kFraming);
  mode_ = Mode::Body;
}

Async<void> Sender::send_response(std::int32_t code, std::string reason, const HeaderMap& headers,
                                  Framing framing, BodyBytes body) {
  if (mode_ != Mode::Head) std::abort();
  check_head_text(reason);
  check_headers(headers);
  if (!try_append("HTTP/1.1 ")) co_await buffer_head("HTTP/1.1 ");
  // Widening before the negation keeps the smallest `std::int32_t` from overflowing; -5 becomes
  // "-" followed by "5".
  std::string code_text = code < 0 ? "-" + encode_int(-static_cast<std::int64_t>(code), 10)
                                   : encode_int(static_cast<std::uint64_t>(code), 10);
  if (!try_append(code_text)) co_await buffer_head(code_text);
  if (!try_append(" ")) co_await buffer_head(" ");
  if (!try_append(reason)) co_await buffer_head(reason);
  if (!try_append("\r\n")) co_await buffer_head("\r\n");
  if (!try_append(extra_headers_)) co_await buffer_head(extra_headers_);
  co_await send_headers(headers);
  // The status wins over the framing: a 204 sent with `UntilClose` ends in `NoBody`, not in `Raw`.
  if (status_has_no_body(code) || framing == Framing::UntilClose) {
    if (!try_append("\r\n")) co_await buffer_head("\r\n");
    mode_ = status_has_no_body(code) ? Mode::NoBody : Mode::Raw;
  } else {
    if (!try_append(kFraming)) co_await buffer_head(kFraming);
    mode_ = Mode::Body;
  }
  // Comes after the framing choice, so the head keeps its framing line. `NoBody` stays as it is,
  // so body bytes for such a status still raise instead of being dropped.
  if (body == BodyBytes::Dropped && mode_ != Mode::NoBody) mode_ = Mode::Dropped;
}

Async<void> Sender::send_headers(const HeaderMap& headers) {
  check_headers(headers);
  for (const auto& [name, value] : headers) {
    if (!try_append(name)) co_await buffer_head(name);
    if (!try_append(": ")) co_await buffer_head(": ");
    if (!try_append(value)) co_await buffer_head(value);
    if (!try_append("\r\n")) co_await buffer_head("\r\n");
  }
}

Async<std::size_t> Sender::buffer_raw(std::string_view bytes) {
  // Flushes only a full buffer, so non-empty input gets at least one byte in. Ten bytes offered at
  // `pos_` 1020 store 4, and the caller comes back with the other 6.
  if (pos_ == kBufferSize) co_await flush();
  std::size_t n = std::min(bytes.size(), kBufferSize - pos_);
  std::memcpy(buf_.data() + pos_, bytes.data(), n);
  pos_ += n;
  co_return n;
}

Async<std::size_t> Sender::write_once(std::string_view bytes) {
  if (mode_ == Mode::Head || mode_ == Mode::Raw) co_return co_await buffer_raw(bytes);
  if (mode_ == Mode::Dropped) co_return bytes.size();
  if (mode_ == Mode::NoBody) {
    throw core::Failure("a response with this status carries no body");
  }
  // At least one data byte must fit beside the framing. At `pos_` 1016 one does (1016 + 7 + 1 =
  // 1024); at 1017 none would, and a chunk of size 0 would end the body.
  if (pos_ + kChunkFraming >= kBufferSize) co_await flush();
  std::size_t n = std::min(bytes.size(), kBufferSize - pos_ - kChunkFraming);
  append_chunk_size(n);
  std::memcpy(buf_.data() + pos_, bytes.data(), n);
  pos_ += n;
  std::memcpy(buf_.data() + pos_, "\r\n", 2);
  pos_ += 2;
  co_return n;
}

Async<void> Sender::write_reader(io::Reader& reader) {
  if (mode_ == Mode::Head) std::abort();
  if (mode_ == Mode::Dropped) co_return;
  co_await flush();
  // Room in front of the data for the chunk's size (at most 8 hex digits) and CR LF, and for
  // the CR LF behind it.
  constexpr std::size_t kHeadRoom = 10;
  std::vector<char> chunk(kHeadRoom + kMaxCopyChunk + 2);
  char* const data = chunk.data() + kHeadRoom;
  while (true) {
    std::size_t n = co_await reader.read(std::span<char>(data, kMaxCopyChunk));
    if (n == 0) co_return;
    // Tops the chunk up with bytes the reader already holds. `read_buffered` is not awaited, so
    // the copy does not suspend here to wait for more.
    while (n < kMaxCopyChunk) {
      const std::size_t more = reader.read_buffered(std::span<char>(data + n, kMaxCopyChunk - n));
      if (more == 0) break;
      n += more;
    }
    // Raised only once the reader has delivered a byte, so an empty reader passes.
    if (mode_ == Mode::NoBody) throw core::Failure("a response with this status carries no body");
    if (mode_ == Mode::Raw) {
      co_await write_through(writer_, std::string_view(data, n));
      continue;
    }
    data[n] = '\r';
    data[n + 1] = '\n';
    const std::string size = encode_int(n, 16);
    // The size line is placed right against the data, so that head, data and CR LF form one
    // contiguous piece. For 16384 bytes "4000" and CR LF start 6 bytes before `data`, for 5 bytes
    // the line starts 3 before it.
    char* const start = data - 2 - size.size();
    std::memcpy(start, size.data(), size.size());
    start[size.size()] = '\r';
    start[size.size() + 1] = '\n';
    co_await write_through(writer_, std::string_view(start, data + n + 2 - start));
  }
}

Async<void> Sender::flush() {
  if (pos_ == 0) co_return;
  co_await write_through(writer_, std::string_view(buf_.data(), pos_));
  pos_ = 0;
}

Async<void> Sender::end_body_with(std::string_view bytes) {
  if (mode_ == Mode::Head) std::abort();
  // A chunk without bytes would read as the last chunk, so empty input takes the ordinary way.
  if (mode_ != Mode::Body || bytes.empty()) {
    co_await write_all(bytes);
    co_return co_await end_body();
  }
  // Room for the chunk's size line behind what is buffered, else it goes out first.
  if (pos_ + 8 + 2 > kBufferSize) co_await flush();
  append_chunk_size(bytes.size());
  static constexpr std::string_view kEnd = "\r\n0\r\n\r\n";
  // The pieces only view `buf_` and the caller's `bytes`, so both must stay unchanged until the
  // write is done.
  const std::string_view pieces[] = {std::string_view(buf_.data(), pos_), bytes, kEnd};
  co_await writer_.write_all_vectored(pieces);
  pos_ = 0;
  mode_ = Mode::Head;
}

Async<void> Sender::end_body() {
  if (mode_ == Mode::NoBody || mode_ == Mode::Raw || mode_ == Mode::Dropped) {
    co_await flush();
  } else if (pos_ + kLastChunk.size() <= kBufferSize) {
    std::memcpy(buf_.data() + pos_, kLastChunk.data(), kLastChunk.size());
    pos_ += kLastChunk.size();
    co_await flush();
  } else {
    co_await flush();
    co_await write_through(writer_, kLastChunk);
  }
  mode_ = Mode::Head;
}

}  // namespace async::http
