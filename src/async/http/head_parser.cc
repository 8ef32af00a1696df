/*
 * Parses the head of an HTTP/1.x request or response step by step while its bytes arrive. The
 * caller passes the whole buffer again on each `feed`, which resumes at remembered offsets and
 * hands finished lines to `take_line`; the first goes to the start-line parser, later ones to the
 * header parser, which also settles the body framing. Errors thrown on the way are stored along
 * with a final status instead of leaving `feed`. `finish` is for the end of input and turns an
 * incomplete head into an error.
 */
#include "async/http/head_parser.h"

#include <cstring>
#include <limits>

#include "async/http/protocol_error.h"
#include "async/http/syntax.h"
#include "async/io/reader_closed.h"
#include "core/ascii_case.h"
#include "core/strconv.h"
#include "core/utf8.h"

namespace async::http {
namespace {

bool is_supported_version(std::string_view v) {
  return v == "HTTP/1.0" || v == "HTTP/1.1";
}

std::int64_t to_int32_range(std::int64_t v) {
  if (v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::int32_t>::max()) {
    // The same type that the number parser throws, so one handler in `take_start_line` covers
    // both.
    throw core::StrConvError("value out of range");
  }
  return v;
}

}  // namespace

// Gives the position of the CR. A lone CR is skipped, so `a\rb\r\n` yields 3; a CR in last place
// yields nothing, as its LF may still come.
std::optional<std::size_t> find_crlf(std::string_view bytes, std::size_t from) {
  while (from < bytes.size()) {
    const void* cr = std::memchr(bytes.data() + from, '\r', bytes.size() - from);
    if (!cr) return std::nullopt;
    std::size_t i = static_cast<const char*>(cr) - bytes.data();
    if (i + 1 >= bytes.size()) return std::nullopt;
    if (bytes[i + 1] == '\n') return i;
    from = i + 1;
  }
  return std::nullopt;
}

HeadParser::Status HeadParser::fail(std::exception_ptr error) {
  error_ = std::move(error);
  status_ = Status::Error;
  return status_;
}

// Earlier bytes must stay in place, since the members are offsets into `bytes`. After `GET /
// HTTP/1.1\r` the scan mark is 15; the next call searches from 14 and so finds the pair once the
// LF is there.
HeadParser::Status HeadParser::feed(std::string_view bytes) {
  if (status_ != Status::NeedMore) return status_;
  while (true) {
    // A CR at the end of the previous look may pair with a LF that arrived since.
    std::size_t from = scanned_ > line_start_ ? scanned_ - 1 : line_start_;
    std::optional<std::size_t> crlf = find_crlf(bytes, from);
    if (!crlf) {
      scanned_ = bytes.size();
      std::size_t pending = bytes.size() - line_start_;
      bool cr_last = pending > 0 && bytes.back() == '\r';
      // A trailing CR may belong to the line end, so it is not counted against the line. An
      // unfinished head that already fills the limit needs at least one more byte, hence `>=`.
      if (pending > kMaxLineBytes + (cr_last ? 1 : 0) || bytes.size() >= kMaxHeadBytes) {
        return fail(std::make_exception_ptr(HttpProtocolError::head_over_limits()));
      }
      return status_;
    }
    std::size_t length = *crlf - line_start_;
    // Repeats the limits because an oversized line that arrives complete was not seen as pending.
    // The 2 counts the line end into the head.
    if (length > kMaxLineBytes || *crlf + 2 > kMaxHeadBytes) {
      return fail(std::make_exception_ptr(HttpProtocolError::head_over_limits()));
    }
    std::string_view line = bytes.substr(line_start_, length);
    // Moved on before the line is taken, so upon completion it points at the first body byte.
    line_start_ = *crlf + 2;
    scanned_ = line_start_;
    if (!take_line(line)) return status_;
  }
}

// A last line without a line end is still parsed, so that a fault of its own is reported in
// preference to `ReaderClosed`.
HeadParser::Status HeadParser::finish(std::string_view bytes) {
  if (feed(bytes) != Status::NeedMore) return status_;
  if (bytes.size() > line_start_) {
    std::string_view rest = bytes.substr(line_start_);
    line_start_ = bytes.size();
    // The rest cannot be the empty line, so a head never completes here.
    if (!take_line(rest)) return status_;
  }
  return fail(std::make_exception_ptr(io::ReaderClosed()));
}

// False means that the status is settled, as complete or as an error; true asks for the next line.
bool HeadParser::take_line(std::string_view raw) {
  try {
    if (!core::utf8::is_valid(raw)) throw core::utf8::Malformed();
    const std::string_view line = raw;
    if (!start_line_done_) {
      take_start_line(line);
      start_line_done_ = true;
      return true;
    }
    if (line.empty()) {
      status_ = Status::Complete;
      return false;
    }
    take_header_line(line);
    return true;
  } catch (...) {
    fail(std::current_exception());
    return false;
  }
}

// Splits at the first two spaces. In a request a third one lands in the version and is refused
// there; in a response the reason keeps its spaces, as in `No Content`.
void HeadParser::take_start_line(std::string_view line) {
  std::size_t sp = line.find(' ');
  if (sp == std::string_view::npos) throw HttpProtocolError::bad_request();
  std::string_view first = line.substr(0, sp);
  std::string_view rest = line.substr(sp + 1);
  if (kind_ == Kind::Request) {
    std::optional<RequestMethod> method = method_from_word(first);
    if (!method) throw HttpProtocolError::bad_request();
    std::size_t sp2 = rest.find(' ');
    if (sp2 == std::string_view::npos) throw HttpProtocolError::bad_request();
    std::string_view version = rest.substr(sp2 + 1);
    if (!is_supported_version(version)) {
      throw HttpProtocolError::version_not_supported(std::string(version));
    }
    std::string_view target = rest.substr(0, sp2);
    // A byte that no URI holds (NUL above all) would mean one thing to us and another to the
    // file system or a peer further on.
    if (!is_request_target(target)) throw HttpProtocolError::bad_request();
    // Stored after all checks, so a refused line leaves these members untouched.
    method_ = *method;
    path_ = std::string(target);
    version_ = std::string(version);
  } else {
    if (!is_supported_version(first)) {
      throw HttpProtocolError::version_not_supported(std::string(first));
    }
    std::size_t sp2 = rest.find(' ');
    // The space after the code is required even when the reason is empty.
    if (sp2 == std::string_view::npos) throw HttpProtocolError::bad_request();
    try {
      code_ = static_cast<std::int32_t>(to_int32_range(core::parse_int64(rest.substr(0, sp2))));
    } catch (const core::StrConvError&) {
      throw HttpProtocolError::bad_request();
    }
    reason_ = std::string(rest.substr(sp2 + 1));
    version_ = std::string(first);
  }
}

void HeadParser::take_header_line(std::string_view line) {
  if (++header_lines_ > kMaxHeaderLines) throw HttpProtocolError::head_over_limits();
  // Not a token right before the colon ("Host : x"), a folded line, NUL, CR or LF in a value:
  // each read differently by different parsers, so refused.
  std::optional<FieldLine> field = split_field_line(line);
  if (!field) throw HttpProtocolError::bad_request();
  std::string name = core::ascii_lower(field->name);
  const std::string_view value = field->value;
  // Repeated names are joined in order of arrival: `A: 1` and `a: 2` give `1,2`.
  if (std::string* old = headers_.find(name)) {
    old->append(",").append(value);
  } else {
    headers_.set(name, std::string(value));
  }
  if (name == "content-length") {
    // A repeated length is refused here even if both values agree.
    if (body_.kind == BodyState::Kind::Fixed) throw HttpProtocolError::bad_request();
    bool out_of_range = false;
    std::optional<std::int64_t> n = parse_length(value, out_of_range);
    if (!n) throw core::StrConvError(out_of_range ? "value out of range" : "invalid syntax");
    // Both framings in one request: the peer in front of us may have read the other one.
    if (kind_ == Kind::Request && body_.kind == BodyState::Kind::Chunked) {
      throw HttpProtocolError::bad_request();
    }
    // In a response chunked framing wins in either order: a length after it is checked but not
    // used, and one before it is replaced below.
    if (body_.kind == BodyState::Kind::Empty) body_ = BodyState::fixed(*n);
    length_seen_ = true;
  } else if (name == "transfer-encoding") {
    if (body_.kind == BodyState::Kind::Chunked) throw HttpProtocolError::bad_request();
    // The whole value is compared, so `gzip, chunked` is refused as well.
    if (core::ascii_lower(value) != "chunked") throw HttpProtocolError::not_implemented();
    if (kind_ == Kind::Request && length_seen_) throw HttpProtocolError::bad_request();
    body_ = BodyState::chunked(0);
  }
}

}  // namespace async::http
