/*
 * Feeds request and response heads to `HeadParser` and compares the outcome with an expected text:
 * `dump` for a head that parses, `error_text` for one that fails. Two tables hold most inputs, and
 * each entry runs both whole and as growing prefixes, since the result must not depend on how the
 * bytes arrive. Those inputs sit in `Guarded` memory, so that a read past the end faults instead
 * of passing unnoticed. The limit tests build heads that land exactly on a bound and one past it,
 * and use `over_limits` to tell an oversized head from a malformed one.
 */
#include "async/http/head_parser.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "async/http/protocol_error.h"
#include "testing/errors/error_text.h"

namespace async::http {
namespace {

using tavik_testing::error_text;
using namespace std::string_literals;

// Bytes that end right before an unreadable page, so any read past them crashes.
class Guarded {
 public:
  explicit Guarded(std::string_view bytes) {
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Whole pages for the bytes plus one guard page, as mprotect works on pages. With 4096-byte
    // pages, 37 bytes give 4096 + 4096 = 8192; no bytes give the guard page alone.
    size_ = (bytes.size() + page - 1) / page * page + page;
    base_ = static_cast<char*>(
        mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_ + size_ - page, page, PROT_NONE);
    // Right-aligned against the guard page: in that example the data starts at base_ + 8192 - 4096
    // - 37 = base_ + 4059.
    data_ = base_ + size_ - page - bytes.size();
    std::memcpy(data_, bytes.data(), bytes.size());
    len_ = bytes.size();
  }
  ~Guarded() { munmap(base_, size_); }
  // Starts at the same address for every `n`, as a growing prefix of one stream; only the full
  // length ends at the guard page.
  std::string_view prefix(std::size_t n) const { return {data_, n}; }
  std::string_view view() const { return {data_, len_}; }

 private:
  char* base_;
  char* data_;
  std::size_t size_;
  std::size_t len_;
};

// Whether the parser failed because the head passed one of its bounds.
bool over_limits(const HeadParser& p) {
  // Needs a parser that has failed, as rethrow_exception must not be given a null pointer. Errors
  // of other types count as not over the bounds.
  try {
    std::rethrow_exception(p.error());
  } catch (const HttpProtocolError& e) {
    return e.over_limits();
  } catch (...) {
  }
  return false;
}

std::string body_dump(BodyState b) {
  switch (b.kind) {
    case BodyState::Kind::Empty:
      return "Empty";
    case BodyState::Kind::Fixed:
      return "Fixed(" + std::to_string(b.n) + ")";
    case BodyState::Kind::Chunked:
      return "Chunked(" + std::to_string(b.n) + ")";
    case BodyState::Kind::UntilClose:
      return "UntilClose";
  }
  // Reached only by a kind outside the cases above; no expected dump ends this way.
  return "?";
}

// A readable form of a parsed head: the start line, one line per header, the framing.
std::string dump(HeadParser& p, HeadParser::Kind kind) {
  // Each header ends in its own bar, so a head without headers reads `Get /index.html|Empty`.
  // Headers come in the map's insertion order, which the expected texts rely on.
  std::string out;
  if (kind == HeadParser::Kind::Request) {
    out = std::string(output(p.method())) + " " + p.path();
  } else {
    out = std::to_string(p.code()) + " " + p.reason();
  }
  out += "|";
  for (const auto& [name, value] : p.headers()) out += name + "=" + value + "|";
  return out + body_dump(p.body());
}

// `line` is the source line of the table entry, which SCOPED_TRACE adds to a failure so that the
// entry can be found.
struct Case {
  int line;
  HeadParser::Kind kind;
  std::string input;
  std::string want;  // the dump, or the error text when the parse fails
};

constexpr auto kReq = HeadParser::Kind::Request;
constexpr auto kResp = HeadParser::Kind::Response;

// Each input must end right at its empty line, since the test expects `head_size` to equal the
// input's size and every shorter prefix to need more. The expected texts pin what changes and what
// stays: repeated `Accept` lines join as `a, b`, the trailing space of `Host:x ` stays, `02` keeps
// its text but frames 2 bytes, and the status `1_000` reads as 1000.
const Case kGood[] = {
    {__LINE__, kReq, "GET /index.html HTTP/1.0\r\n\r\n", "Get /index.html|Empty"},
    {__LINE__, kReq, "POST /v1/message HTTP/1.1\r\nContent-Length: 5\r\n\r\n",
     "Post /v1/message|content-length=5|Fixed(5)"},
    {__LINE__, kReq, "PATCH  HTTP/1.1\r\n\r\n", "Patch |Empty"},
    {__LINE__, kReq, "GET / HTTP/1.1\r\nAccept: a\r\naccept:  b\r\n\r\n",
     "Get /|accept=a, b|Empty"},
    {__LINE__, kReq, "GET / HTTP/1.1\r\nX-Empty: \r\n\r\n", "Get /|x-empty=|Empty"},
    {__LINE__, kReq, "GET / HTTP/1.1\r\nHost:x \r\n\r\n", "Get /|host=x |Empty"},
    {__LINE__, kReq, "GET / HTTP/1.1\r\nX: a\tb\r\n\r\n", "Get /|x=a\tb|Empty"},
    {__LINE__, kReq, "GET /a/b?x=1&y=%20;z=(~'*!$+,:@) HTTP/1.1\r\n\r\n",
     "Get /a/b?x=1&y=%20;z=(~'*!$+,:@)|Empty"},
    {__LINE__, kReq, "OPTIONS * HTTP/1.1\r\n\r\n", "Options *|Empty"},
    {__LINE__, kReq, "GET http://[::1]:8090/ HTTP/1.1\r\n\r\n", "Get http://[::1]:8090/|Empty"},
    {__LINE__, kReq, "POST / HTTP/1.1\r\nContent-Length: 02\r\n\r\n",
     "Post /|content-length=02|Fixed(2)"},
    {__LINE__, kReq, "GET / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n",
     "Get /|transfer-encoding=Chunked|Chunked(0)"},
    // In a response the chunked coding wins over a length, in either order.
    {__LINE__, kResp, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
     "200 OK|content-length=3|transfer-encoding=chunked|Chunked(0)"},
    {__LINE__, kResp, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
     "200 OK|transfer-encoding=chunked|content-length=3|Chunked(0)"},
    {__LINE__, kResp, "HTTP/1.1 200 OK\r\n\r\n", "200 OK|Empty"},
    {__LINE__, kResp, "HTTP/1.1 404 Not Found\r\n\r\n", "404 Not Found|Empty"},
    {__LINE__, kResp, "HTTP/1.0 204 \r\n\r\n", "204 |Empty"},
    {__LINE__, kResp, "HTTP/1.1 1_000 x\r\n\r\n", "1000 x|Empty"},
};

// Inputs refused for their syntax, none for their size. 2147483648 is one more than the largest
// signed 32-bit value, and the status 4294967296 is 2^32, which would turn into 0 if cut to 32
// bits. Entries with an embedded NUL need the `s` suffix, as a plain literal would convert to
// std::string only up to that NUL.
const Case kBad[] = {
    {__LINE__, kReq, "get / HTTP/1.1\r\n\r\n", "BadRequest"},
    {__LINE__, kReq, "GET / HTTP/2.0\r\n\r\n", "HttpVersionNotSupported(\"HTTP/2.0\")"},
    {__LINE__, kReq, "GET / HTTP/1.1 x\r\n\r\n", "HttpVersionNotSupported(\"HTTP/1.1 x\")"},
    {__LINE__, kReq, "GET /\r\n\r\n", "BadRequest"},
    {__LINE__, kReq, "GET\r\n\r\n", "BadRequest"},
    {__LINE__, kReq, "GET / HTTP/1.1\r\nX-Empty:\r\n\r\n", "BadRequest"},
    {__LINE__, kReq, "GET / HTTP/1.1\r\nNoColon\r\n\r\n", "BadRequest"},
    {__LINE__, kReq, "GET / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n",
     "BadRequest"},
    {__LINE__, kReq, "GET / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", "invalid syntax"},
    {__LINE__, kReq, "GET / HTTP/1.1\r\nContent-Length: 2147483648\r\n\r\n", "value out of range"},
    {__LINE__, kReq, "GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "invalid syntax"},
    {__LINE__, kReq, "GET / HTTP/1.1\r\nContent-Length: +2\r\n\r\n", "invalid syntax"},
    {__LINE__, kReq, "GET / HTTP/1.1\r\nContent-Length: 0x2\r\n\r\n", "invalid syntax"},
    {__LINE__, kReq, "GET / HTTP/1.1\r\nContent-Length: 1_0\r\n\r\n", "invalid syntax"},
    {__LINE__, kReq, "GET / HTTP/1.1\r\nContent-Length: 2, 2\r\n\r\n", "invalid syntax"},
    // Both framings in a request: refused in either order.
    {__LINE__, kReq, "PUT / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
     "BadRequest"},
    {__LINE__, kReq, "PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
     "BadRequest"},
    // Field lines that parsers read differently.
    {__LINE__, kReq, "GET / HTTP/1.1\r\nHost : evil.com\r\n\r\n", "BadRequest"},
    {__LINE__, kReq, "GET / HTTP/1.1\r\nHost\t: evil.com\r\n\r\n", "BadRequest"},
    {__LINE__, kReq, "GET / HTTP/1.1\r\n: v\r\n\r\n", "BadRequest"},
    {__LINE__, kReq, "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", "BadRequest"},
    {__LINE__, kReq, "GET / HTTP/1.1\r\nX: a\r\n\tb\r\n\r\n", "BadRequest"},
    {__LINE__, kReq, "GET / HTTP/1.1\r\n Host: x\r\n\r\n", "BadRequest"},
    {__LINE__, kReq, "GET / HTTP/1.1\r\nX: a\0b\r\n\r\n"s, "BadRequest"},
    {__LINE__, kReq, "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", "BadRequest"},
    {__LINE__, kReq, "GET / HTTP/1.1\r\nX: a\nb\r\n\r\n", "BadRequest"},
    // Request targets with bytes no URI holds.
    {__LINE__, kReq, "GET /app.js\0.html HTTP/1.1\r\n\r\n"s, "BadRequest"},
    {__LINE__, kReq, "GET /a\tb HTTP/1.1\r\n\r\n", "BadRequest"},
    {__LINE__, kReq, "GET /a\x1b[2Jb HTTP/1.1\r\n\r\n", "BadRequest"},
    {__LINE__, kReq, "GET /a\x7f HTTP/1.1\r\n\r\n", "BadRequest"},
    {__LINE__, kReq, "GET /a\nb HTTP/1.1\r\n\r\n", "BadRequest"},
    {__LINE__, kReq, "GET /a\rb HTTP/1.1\r\n\r\n", "BadRequest"},
    {__LINE__, kReq, "GET /a#b HTTP/1.1\r\n\r\n", "BadRequest"},
    {__LINE__, kReq, "GET /a<b> HTTP/1.1\r\n\r\n", "BadRequest"},
    {__LINE__, kReq, "GET /caf\xc3\xa9 HTTP/1.1\r\n\r\n", "BadRequest"},
    {__LINE__, kReq, "GET / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", "NotImplemented"},
    {__LINE__, kReq, "GET / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
     "NotImplemented"},
    {__LINE__, kReq,
     "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
     "BadRequest"},
    {__LINE__, kReq, "GET /\xff HTTP/1.1\r\n\r\n",
     "tarrowlang/core/encoding/utf8.Malformed.Malformed"},
    {__LINE__, kResp, "HTTP/1.1 204\r\n\r\n", "BadRequest"},
    {__LINE__, kResp, "HTTP/1.1 2x0 OK\r\n\r\n", "BadRequest"},
    {__LINE__, kResp, "HTTP/1.1 4294967296 OK\r\n\r\n", "BadRequest"},
    {__LINE__, kResp, "HTTP/3 200 OK\r\n\r\n", "HttpVersionNotSupported(\"HTTP/3\")"},
};

TEST(HeadParser, WholeTruncatedAndByteByByte) {
  for (const Case& c : kGood) {
    SCOPED_TRACE(c.line);
    Guarded g(c.input);
    // Whole.
    HeadParser whole(c.kind);
    ASSERT_EQ(whole.feed(g.view()), HeadParser::Status::Complete);
    EXPECT_EQ(whole.head_size(), c.input.size());
    EXPECT_EQ(dump(whole, c.kind), c.want);
    // Every truncation needs more; fed one byte more each time it completes at the end.
    HeadParser bytewise(c.kind);
    // Starts at 0, so empty input must need more too. `fresh` scans each prefix from nothing while
    // `bytewise` resumes from its remembered position, which covers a CR LF split between two
    // calls.
    for (std::size_t n = 0; n < c.input.size(); ++n) {
      HeadParser fresh(c.kind);
      ASSERT_EQ(fresh.feed(g.prefix(n)), HeadParser::Status::NeedMore) << n;
      ASSERT_EQ(bytewise.feed(g.prefix(n)), HeadParser::Status::NeedMore) << n;
    }
    ASSERT_EQ(bytewise.feed(g.view()), HeadParser::Status::Complete);
    EXPECT_EQ(dump(bytewise, c.kind), c.want);
  }
}

TEST(HeadParser, BytesAfterTheHeadAreLeft) {
  HeadParser p(kReq);
  std::string in = "GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloGET";
  ASSERT_EQ(p.feed(in), HeadParser::Status::Complete);
  // The last 8 bytes are the 5 of the body `hello` and the 3 of `GET`, the start of a next
  // request.
  EXPECT_EQ(p.head_size(), in.size() - 8);
}

TEST(HeadParser, Errors) {
  for (const Case& c : kBad) {
    SCOPED_TRACE(c.line);
    Guarded g(c.input);
    HeadParser whole(c.kind);
    ASSERT_EQ(whole.feed(g.view()), HeadParser::Status::Error);
    EXPECT_EQ(error_text(whole.error()), c.want);
    // Malformed, not too large.
    EXPECT_FALSE(over_limits(whole));
    HeadParser bytewise(c.kind);
    HeadParser::Status s = HeadParser::Status::NeedMore;
    // Stops at the first answer other than NeedMore, which may come before the input's end; the
    // error must still be the one that the whole feed gave.
    for (std::size_t n = 0; n <= c.input.size() && s == HeadParser::Status::NeedMore; ++n) {
      s = bytewise.feed(g.prefix(n));
    }
    ASSERT_EQ(s, HeadParser::Status::Error);
    EXPECT_EQ(error_text(bytewise.error()), c.want);
  }
}

TEST(HeadParser, EndOfStream) {
  // `finish` runs here without a `feed` before it, so it must take the complete lines itself. The
  // unterminated rest is judged as a line first: `GET` and `broken` fail as BadRequest, while `GET
  // / HTTP/1.1` is a good line and ends in ReaderClosed.
  const Case cases[] = {
      {__LINE__, kReq, "", "ReaderClosed"},
      {__LINE__, kReq, "GET / HTTP/1.1", "ReaderClosed"},
      {__LINE__, kReq, "GET / HTTP/1.1\r\nAccept: x\r\n", "ReaderClosed"},
      {__LINE__, kReq, "GET", "BadRequest"},
      {__LINE__, kReq, "GET / HTTP/1.1\r\nbroken", "BadRequest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    HeadParser p(c.kind);
    ASSERT_EQ(p.finish(c.input), HeadParser::Status::Error);
    EXPECT_EQ(error_text(p.error()), c.want);
  }
}

// A request head whose one header line has `line` bytes and whose head has `head` bytes in
// total (when `head` is 0, as small as the line allows).
std::string head_with(std::size_t line, std::size_t filler_lines = 0) {
  // The request line takes 16 bytes with its CR LF, and each of the `filler_lines` takes 8 + 8000
  // + 2 = 8010, which stays under the line bound.
  std::string out = "GET / HTTP/1.1\r\n";
  for (std::size_t i = 0; i < filler_lines; ++i)
    out += "X-Fill: " + std::string(8000, 'f') + "\r\n";
  // `line` counts the 8 bytes of `X-Long: ` but not the CR LF, so it must be at least 8; a smaller
  // value would wrap around in the unsigned subtraction.
  out += "X-Long: " + std::string(line - 8, 'v') + "\r\n\r\n";
  return out;
}

TEST(HeadParser, LineLimit) {
  struct Limit {
    int line;
    std::size_t length;
    bool ok;
  };
  const Limit cases[] = {
      {__LINE__, HeadParser::kMaxLineBytes, true},
      {__LINE__, HeadParser::kMaxLineBytes + 1, false},
  };
  for (const Limit& c : cases) {
    SCOPED_TRACE(c.line);
    std::string in = head_with(c.length);
    HeadParser whole(kReq);
    EXPECT_EQ(whole.feed(in), c.ok ? HeadParser::Status::Complete : HeadParser::Status::Error);
    // Without its CR LF yet: an over-long line is refused before the line ends.
    HeadParser partial(kReq);
    // The CR stays in the input: 8192 + 1 = 8193 unterminated bytes must still need more, because
    // the LF may follow, while 8193 + 1 = 8194 must be refused.
    std::size_t cut = in.size() - 3;  // drops "\n\r\n" behind the long line
    HeadParser::Status s = partial.feed(std::string_view(in).substr(0, cut));
    EXPECT_EQ(s, c.ok ? HeadParser::Status::NeedMore : HeadParser::Status::Error);
    if (!c.ok) {
      EXPECT_EQ(error_text(partial.error()), "BadRequest");
      EXPECT_TRUE(over_limits(partial));
      EXPECT_TRUE(over_limits(whole));
    }
  }
  // A line without any CR LF that grows past the bound is refused without waiting for more.
  HeadParser endless(kReq);
  std::string flood(HeadParser::kMaxLineBytes + 2, 'a');
  EXPECT_EQ(endless.feed(flood), HeadParser::Status::Error);
  EXPECT_TRUE(over_limits(endless));
}

TEST(HeadParser, HeadLimit) {
  // Eight filler lines of 8008 bytes + CR LF, the request line and one sized line: exactly the
  // bound, then one byte over it.
  std::string base = head_with(8, 8);
  // Adds the bytes still free to the last line: 8 + 65536 - 64108 = 1436, well within the line
  // bound, so that only the head bound decides.
  std::size_t last = 8 + HeadParser::kMaxHeadBytes - base.size();
  std::string exact = head_with(last, 8);
  ASSERT_EQ(exact.size(), HeadParser::kMaxHeadBytes);
  HeadParser ok(kReq);
  EXPECT_EQ(ok.feed(exact), HeadParser::Status::Complete);
  std::string over = head_with(last + 1, 8);
  HeadParser bad(kReq);
  ASSERT_EQ(bad.feed(over), HeadParser::Status::Error);
  EXPECT_EQ(error_text(bad.error()), "BadRequest");
  EXPECT_TRUE(over_limits(bad));
  // Fed in small pieces, the over-long head fails as soon as it passes the bound.
  HeadParser pieces(kReq);
  HeadParser::Status s = HeadParser::Status::NeedMore;
  std::size_t n = 0;
  while (s == HeadParser::Status::NeedMore && n < over.size()) {
    // Without an earlier failure `n` reaches 65500, and the clamp then makes the last step 37
    // bytes, to 65537, one over the bound.
    n = std::min(over.size(), n + 100);
    s = pieces.feed(std::string_view(over).substr(0, n));
  }
  EXPECT_EQ(s, HeadParser::Status::Error);
  EXPECT_TRUE(over_limits(pieces));
  EXPECT_LE(n, HeadParser::kMaxHeadBytes + 100);
}

TEST(HeadParser, HeaderLineLimit) {
  struct Limit {
    int line;
    std::size_t lines;
    bool same_name;
    bool ok;
  };
  const Limit cases[] = {
      {__LINE__, HeadParser::kMaxHeaderLines, false, true},
      {__LINE__, HeadParser::kMaxHeaderLines + 1, false, false},
      // Lines of one name are joined into one entry but count one by one.
      {__LINE__, HeadParser::kMaxHeaderLines, true, true},
      {__LINE__, HeadParser::kMaxHeaderLines + 1, true, false},
  };
  for (const Limit& c : cases) {
    SCOPED_TRACE(c.line);
    std::string in = "GET / HTTP/1.1\r\n";
    for (std::size_t i = 0; i < c.lines; ++i) {
      in += (c.same_name ? std::string("x") : "x" + std::to_string(i)) + ": v\r\n";
    }
    in += "\r\n";
    // Keeps the head bound out of play, so that a failure can only come from the line count: 257
    // distinct names make just 2221 bytes.
    ASSERT_LT(in.size(), HeadParser::kMaxHeadBytes);
    HeadParser p(kReq);
    ASSERT_EQ(p.feed(in), c.ok ? HeadParser::Status::Complete : HeadParser::Status::Error);
    if (c.ok) {
      // Joined lines leave a single entry, so the size of the map cannot stand in for the number
      // of lines taken.
      EXPECT_EQ(p.headers().size(), c.same_name ? 1u : c.lines);
    } else {
      EXPECT_EQ(error_text(p.error()), "BadRequest");
      EXPECT_TRUE(over_limits(p));
    }
  }
}

}  // namespace
}  // namespace async::http
