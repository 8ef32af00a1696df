// `BodyState`: what remains of the body of the message being read.
//
//   Empty        no body bytes remain (no body, or read to its end)
//   Fixed(n)     a Content-Length body with n bytes unread
//   Chunked(n)   a chunked body with n bytes of the current chunk unread; 0: a size line is next
//   UntilClose   a response body without framing: it lasts until the peer closes the stream
#pragma once

#include <cstdint>

namespace async::http {

struct BodyState {
  enum class Kind { Empty, Fixed, Chunked, UntilClose };
  Kind kind = Kind::Empty;
  std::int64_t n = 0;

  static BodyState empty() { return {}; }
  static BodyState fixed(std::int64_t n) { return {Kind::Fixed, n}; }
  static BodyState chunked(std::int64_t n) { return {Kind::Chunked, n}; }
  static BodyState until_close() { return {Kind::UntilClose, 0}; }

  friend bool operator==(const BodyState& a, const BodyState& b) {
    return a.kind == b.kind && a.n == b.n;
  }
};

}  // namespace async::http
