// `HeadParser`: the incremental parser of one HTTP/1.1 request or response head.
//
// The caller feeds the bytes of the stream from the head's first byte on, the same prefix plus
// whatever has arrived since on every call; the parser remembers how far it looked and which
// lines it has taken, so a slow sender costs no rescans. Each call answers Complete (the head
// ends with its empty line; `head_size` bytes belong to it), NeedMore, or Error (`error()`
// holds the exception to raise). Lines end only at CR LF and are taken one at a time, so errors
// come in the order of the lines. At the end of the stream `finish` takes the unterminated rest
// as a last line and then reports `ReaderClosed`.
//
// Bounds, all `HttpProtocolError::BadRequest` with `over_limits` when exceeded, so a peer cannot
// make us hold more than a head's worth of bytes nor spend more than a head's worth of time: a
// line (without its CR LF) of at most `kMaxLineBytes`, a head (with every CR LF and the empty
// line) of at most `kMaxHeadBytes`, at most `kMaxHeaderLines` header lines.
//
// Syntax (`syntax.h`), strict wherever two readers of one message could disagree on it: a
// request target holds only the bytes a URI may hold; a header line is a token, at once a
// colon and a value without NUL, CR or LF, and never a folded continuation; a Content-Length is
// decimal digits only; a request with both Content-Length and Transfer-Encoding is refused
// (`BadRequest`), while in a response the chunked coding wins.
//
// Errors: `BadRequest`, `HttpVersionNotSupported`, `NotImplemented` (a transfer coding other
// than chunked), `core::StrConvError` (a Content-Length that is not a number or too large),
// `core::utf8::Malformed` (a line that is not UTF-8). The parser does no I/O: reading more is
// the caller's part (`async::http::Reader`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "async/http/body_state.h"
#include "async/http/header_map.h"
#include "async/http/request_method.h"

namespace async::http {

// The offset of the first CR LF in `bytes` at or after `from`, or none.
std::optional<std::size_t> find_crlf(std::string_view bytes, std::size_t from);

class HeadParser {
 public:
  // A request line with a long target still fits; beyond this no client of ours goes.
  static constexpr std::size_t kMaxLineBytes = 8 * 1024;
  // Room for many headers of ordinary size while bounding what one connection can pin.
  static constexpr std::size_t kMaxHeadBytes = 64 * 1024;
  // Far above the few dozen header lines that clients and services send. Each new name is
  // looked up among those before it, so without this bound a head of many tiny lines costs
  // time in the square of its size.
  static constexpr std::size_t kMaxHeaderLines = 256;

  enum class Kind { Request, Response };
  enum class Status { Complete, NeedMore, Error };

  explicit HeadParser(Kind kind) : kind_(kind) {}

  Status feed(std::string_view bytes);
  // The stream ended after `bytes`.
  Status finish(std::string_view bytes);

  // Valid once Complete.
  std::size_t head_size() const { return line_start_; }
  const std::exception_ptr& error() const { return error_; }

  // The parts of the head, valid once Complete.
  RequestMethod method() const { return method_; }
  const std::string& path() const { return path_; }
  std::int32_t code() const { return code_; }
  const std::string& reason() const { return reason_; }
  // "HTTP/1.0" or "HTTP/1.1".
  const std::string& version() const { return version_; }
  HeaderMap& headers() { return headers_; }
  BodyState body() const { return body_; }

 private:
  // Takes one line; false when it ended the head or failed.
  bool take_line(std::string_view line);
  void take_start_line(std::string_view line);
  void take_header_line(std::string_view line);
  Status fail(std::exception_ptr error);

  Kind kind_;
  Status status_ = Status::NeedMore;
  std::size_t line_start_ = 0;
  std::size_t scanned_ = 0;
  bool start_line_done_ = false;
  std::size_t header_lines_ = 0;
  bool length_seen_ = false;
  std::exception_ptr error_;
  RequestMethod method_ = RequestMethod::Get;
  std::string path_;
  std::int32_t code_ = 0;
  std::string reason_;
  std::string version_;
  HeaderMap headers_;
  BodyState body_;
};

}  // namespace async::http
