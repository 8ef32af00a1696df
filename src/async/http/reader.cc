#include "async/http/reader.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

#include "async/http/protocol_error.h"
#include "async/http/syntax.h"
#include "async/io/reader_closed.h"
#include "core/utf8.h"

namespace async::http {

Async<void> Reader::read_head(HeadParser& parser) {
  io::ReaderBuffer& buf = stream_._get_internal_buffer();
  HeadParser::Status status = parser.feed(buf.unread());
  while (status == HeadParser::Status::NeedMore) {
    if (co_await buf.try_ensure(stream_, buf.len + 1)) {
      status = parser.feed(buf.unread());
    } else {
      status = parser.finish(buf.unread());
    }
  }
  if (status == HeadParser::Status::Error) std::rethrow_exception(parser.error());
  buf.drop(parser.head_size());
  body_ = parser.body();
  version_ = parser.version();
}

Async<Request> Reader::read_request() {
  if (body_.kind != BodyState::Kind::Empty) std::abort();
  HeadParser parser(HeadParser::Kind::Request);
  co_await read_head(parser);
  co_return Request{parser.method(), parser.path(), std::move(parser.headers())};
}

Async<Response> Reader::read_response(RequestMethod method) {
  if (body_.kind != BodyState::Kind::Empty) std::abort();
  HeadParser parser(HeadParser::Kind::Response);
  co_await read_head(parser);
  std::int32_t code = parser.code();
  if (method == RequestMethod::Head || (code >= 100 && code < 200) || code == 204 || code == 304) {
    body_ = BodyState::empty();
  } else if (body_.kind == BodyState::Kind::Empty) {
    // Neither framing header: only the end of the stream ends the body.
    body_ = BodyState::until_close();
  }
  co_return Response{code, parser.reason(), std::move(parser.headers())};
}

Async<std::optional<std::string>> Reader::read_line() {
  io::ReaderBuffer& buf = stream_._get_internal_buffer();
  std::size_t scanned = 0;
  while (true) {
    std::string_view unread = buf.unread();
    if (std::optional<std::size_t> crlf = find_crlf(unread, scanned > 0 ? scanned - 1 : 0)) {
      if (*crlf > kMaxChunkLineBytes) throw HttpProtocolError::bad_request();
      std::string line = core::utf8::decode_strict(unread.substr(0, *crlf));
      buf.drop(*crlf + 2);
      co_return line;
    }
    if (unread.size() > kMaxChunkLineBytes + 1) throw HttpProtocolError::bad_request();
    scanned = unread.size();
    if (!co_await buf.try_ensure(stream_, unread.size() + 1)) {
      if (buf.len == 0) co_return std::nullopt;
      std::string rest = core::utf8::decode_strict(buf.unread());
      buf.drop(buf.len);
      co_return rest;
    }
  }
}

Async<void> Reader::read_trailers() {
  std::size_t lines = 0;
  std::size_t bytes = 0;
  while (true) {
    std::optional<std::string> line = co_await read_line();
    if (!line) throw io::ReaderClosed();
    if (line->empty()) co_return;
    // Bounded as a head is, and read as one: fields we do not use, but a malformed one is no
    // trailer.
    bytes += line->size() + 2;
    if (++lines > HeadParser::kMaxHeaderLines || bytes > HeadParser::kMaxHeadBytes) {
      throw HttpProtocolError::bad_request();
    }
    if (!split_field_line(*line)) throw HttpProtocolError::bad_request();
  }
}

Async<void> Reader::read_chunk_end() {
  io::Bytes end = co_await stream_.read_exactly(2);
  if (end.view() != "\r\n") throw HttpProtocolError::bad_request();
}

Async<std::size_t> Reader::_direct_read(std::span<char> into) {
  switch (body_.kind) {
    case BodyState::Kind::Empty:
      co_return 0;
    case BodyState::Kind::Fixed: {
      if (body_.n == 0) {
        body_ = BodyState::empty();
        co_return 0;
      }
      std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(body_.n), into.size());
      std::size_t k = co_await stream_.read(into.first(want));
      if (k == 0) throw io::ReaderClosed();
      body_.n -= static_cast<std::int64_t>(k);
      if (body_.n == 0) body_ = BodyState::empty();
      co_return k;
    }
    case BodyState::Kind::UntilClose: {
      if (into.empty()) co_return 0;
      std::size_t k = co_await stream_.read(into);
      if (k == 0) body_ = BodyState::empty();
      co_return k;
    }
    case BodyState::Kind::Chunked:
      break;
  }
  read_ahead(into.size());
  if (body_.n == 0) {
    std::optional<std::string> line = co_await read_line();
    if (!line) throw io::ReaderClosed();
    // Hexadecimal digits only: a sign, a prefix or a space would let a peer that reads sizes
    // more loosely see a different end of the body than we do.
    std::optional<std::int64_t> size = parse_chunk_size_line(*line);
    if (!size) throw HttpProtocolError::bad_request();
    if (*size == 0) {
      co_await read_trailers();
      body_ = BodyState::empty();
      co_return 0;
    }
    body_.n = *size;
  }
  // Through the stream's buffer, so that one read of the stream brings whatever follows.
  io::ReaderBuffer& buf = stream_._get_internal_buffer();
  if (buf.len == 0 && !co_await buf.try_ensure(stream_, 1)) throw io::ReaderClosed();
  const std::size_t k =
      buf.take(into.first(std::min(static_cast<std::size_t>(body_.n), into.size())));
  body_.n -= static_cast<std::int64_t>(k);
  if (body_.n == 0) co_await read_chunk_end();
  co_return k;
}

void Reader::read_ahead(std::size_t wanted) {
  io::ReaderBuffer& buf = stream_._get_internal_buffer();
  const std::size_t target = std::min(wanted, kMaxReadAhead);
  if (buf.capacity() < target) buf.enlarge_to(target);
}

namespace {

// The size of a chunk line that is nothing but hexadecimal digits and names a chunk with data;
// none for anything else (the last chunk, a malformed line), which the reading path handles.
std::optional<std::int64_t> plain_chunk_size(std::string_view line) {
  // Seven digits stay below the bound on chunk sizes.
  if (line.size() > 7 || line.find(';') != std::string_view::npos) return std::nullopt;
  const std::optional<std::int64_t> size = parse_chunk_size_line(line);
  if (size == 0) return std::nullopt;
  return size;
}

}  // namespace

std::size_t Reader::take_buffered_chunk(std::span<char> into) {
  io::ReaderBuffer& buf = stream_._get_internal_buffer();
  if (body_.n == 0) {
    // A plain line has at most 7 digits: its CR LF is within the first 9 bytes or it is none.
    const std::optional<std::size_t> crlf = find_crlf(buf.unread().substr(0, 9), 0);
    if (!crlf) return 0;
    const std::optional<std::int64_t> size = plain_chunk_size(buf.unread().substr(0, *crlf));
    if (!size) return 0;
    buf.drop(*crlf + 2);
    body_.n = *size;
  }
  std::size_t k = std::min({static_cast<std::size_t>(body_.n), into.size(), buf.len});
  // A chunk's end is consumed with its last byte: that byte waits until the CR LF is here.
  if (k == static_cast<std::size_t>(body_.n) &&
      (buf.len < k + 2 || buf.unread().substr(k, 2) != "\r\n")) {
    --k;
  }
  if (k == 0) return 0;
  buf.take(into.first(k));
  body_.n -= static_cast<std::int64_t>(k);
  if (body_.n == 0) buf.drop(2);
  return k;
}

std::size_t Reader::read_buffered(std::span<char> into) {
  std::size_t got = io::Reader::read_buffered(into);
  io::ReaderBuffer& buf = stream_._get_internal_buffer();
  switch (body_.kind) {
    case BodyState::Kind::Empty:
      break;
    case BodyState::Kind::Fixed: {
      const std::size_t k = buf.take(
          into.subspan(got, std::min(static_cast<std::size_t>(body_.n), into.size() - got)));
      got += k;
      body_.n -= static_cast<std::int64_t>(k);
      if (body_.n == 0) body_ = BodyState::empty();
      break;
    }
    case BodyState::Kind::UntilClose:
      got += buf.take(into.subspan(got));
      break;
    case BodyState::Kind::Chunked:
      while (got < into.size()) {
        const std::size_t k = take_buffered_chunk(into.subspan(got));
        if (k == 0) break;
        got += k;
      }
      break;
  }
  return got;
}

Async<void> Reader::skip_body() {
  if (body_.kind == BodyState::Kind::Empty) co_return;
  if (body_.kind == BodyState::Kind::Fixed && body_.n == 0) {
    body_ = BodyState::empty();
    co_return;
  }
  std::array<char, 1024> scratch;
  while (co_await read(scratch) != 0) {
  }
  body_ = BodyState::empty();
}

}  // namespace async::http
