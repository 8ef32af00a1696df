/*
 * Feeds scripted byte streams to a `Reader` and compares the decoded body, the text of the error
 * that ends it and the bytes left unread in the stream's buffer. The tests build the stream first
 * and then the `Reader`, which holds only a reference to it, and drive the coroutines through
 * `run`. A head is read before its body, and the body is read or skipped to its end before the
 * next head, since `read_request` aborts the process otherwise. Most cases sit in tables, and
 * several inputs are cut into small pieces so that tokens are split between reads of the stream.
 */
#include "async/http/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/http/protocol_error.h"
#include "async/io/test_streams.h"
#include "testing/errors/async_error_text.h"

namespace async::http {
namespace {

using io::test::run;
using io::test::ScriptReader;
using tavik_testing::async_error_text_of;

// Splits `text` into pieces of `size` bytes (0: one piece).
std::vector<std::string> pieces(const std::string& text, std::size_t size) {
  // Without this case a size of 0 would never advance the loop below. An empty `text` with another
  // size gives no pieces at all, so the stream ends at once.
  if (size == 0) return {text};
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size(); i += size) out.push_back(text.substr(i, size));
  return out;
}

// The body read with reads of at most `max` bytes, each read's bytes followed by "|".
Async<std::string> read_body(Reader& r, std::size_t max) {
  std::string out;
  // The bars keep the read boundaries visible: "hel|lo|" is two reads where "hello|" is one.
  std::vector<char> buf(max);
  while (std::size_t n = co_await r.read(buf)) out.append(buf.data(), n).append("|");
  co_return out;
}

TEST(HttpReader, ChunkedBodyOneChunkPerRead) {
  // Pieces of 1 byte split each CR LF, so `read_line` has to resume its scan one byte back to pair
  // a CR it already holds with the LF that follows.
  const std::size_t sizes[] = {0, 1, 2, 7};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    ScriptReader stream(pieces(
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\nGET", size));
    Reader r(stream);
    std::string body;
    run([&]() -> Async<void> {
      Request req = co_await r.read_request();
      EXPECT_EQ(req.method, RequestMethod::Post);
      body = co_await read_body(r, 3);
    });
    // Pieces of the stream bound the reads too; whole, a read of 3 splits the chunk.
    if (size == 0) {
      // The first read takes 3 of 5 bytes and leaves 2 in the chunk; the second takes those 2 and
      // the CR LF behind them. The third consumes "0" and the empty trailer line, and must stop
      // there to leave "GET".
      EXPECT_EQ(body, "hel|lo|");
      EXPECT_EQ(stream._get_internal_buffer().unread(), "GET");
    } else {
      // Where the reads end now depends on how the stream was cut, so only the joined bytes are
      // compared.
      std::erase(body, '|');
      EXPECT_EQ(body, "hello");
    }
    EXPECT_EQ(r.body(), BodyState::empty());
  }
}

TEST(HttpReader, FixedBodyAndTheNextRequest) {
  // The first piece stops 4 bytes into a body of 10; the second holds the other 6 and the next
  // head directly behind them.
  ScriptReader stream(
      {"PUT /a HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123", "456789GET /b HTTP/1.1\r\n\r\n"});
  Reader r(stream);
  run([&]() -> Async<void> {
    Request a = co_await r.read_request();
    EXPECT_EQ(a.path, "/a");
    // The second read has room for 100 bytes but asks for only the 6 that remain of the length, so
    // it cannot run into "GET /b".
    EXPECT_EQ(co_await read_body(r, 100), "0123|456789|");
    Request b = co_await r.read_request();
    EXPECT_EQ(b.path, "/b");
    EXPECT_EQ(co_await read_body(r, 100), "");
  });
}

TEST(HttpReader, SkipBodyDiscardsWhatTheHandlerLeft) {
  // With pieces of 100 bytes this body takes `skip_body` many reads.
  std::string first = "POST /a HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'x');
  std::string second =
      "POST /b HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
  ScriptReader stream(pieces(
      first + second + "GET /c HTTP/1.1\r\nContent-Length: 0\r\n\r\n" + "GET /d HTTP/1.1\r\n\r\n",
      100));
  Reader r(stream);
  run([&]() -> Async<void> {
    EXPECT_EQ((co_await r.read_request()).path, "/a");
    co_await r.skip_body();
    EXPECT_EQ((co_await r.read_request()).path, "/b");
    co_await r.skip_body();
    EXPECT_EQ((co_await r.read_request()).path, "/c");
    // Nothing is left to discard here, but a body state of Fixed with length 0 must still become
    // Empty, or the next `read_request` would abort.
    co_await r.skip_body();
    EXPECT_EQ((co_await r.read_request()).path, "/d");
  });
}

TEST(HttpReader, ResponseBodiesWithoutFramingOrWithoutABody) {
  struct Case {
    // Traced by the loop, so that a failure names its row of the table.
    int line;
    RequestMethod method;
    std::string response;
    std::string body;
    // What stays unread in the stream behind the response.
    std::string rest;
  };
  const Case cases[] = {
      // Neither framing header: the body lasts until the end of the stream.
      {__LINE__, RequestMethod::Get, "HTTP/1.1 200 OK\r\n\r\nbytes until close",
       "bytes until close|", ""},
      {__LINE__, RequestMethod::Get, "HTTP/1.0 200 OK\r\nX: y\r\n\r\nevent: a\n\n", "event: a\n\n|",
       ""},
      {__LINE__, RequestMethod::Get, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nnext", "",
       "next"},
      // No body whatever the headers say.
      {__LINE__, RequestMethod::Head, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nnext", "",
       "next"},
      {__LINE__, RequestMethod::Head, "HTTP/1.1 200 OK\r\n\r\nnext", "", "next"},
      {__LINE__, RequestMethod::Get, "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nnext", "",
       "next"},
      {__LINE__, RequestMethod::Get,
       "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\nnext", "", "next"},
      {__LINE__, RequestMethod::Post, "HTTP/1.1 100 Continue\r\n\r\nnext", "", "next"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ScriptReader stream({c.response});
    Reader r(stream);
    run([&]() -> Async<void> {
      co_await r.read_response(c.method);
      // In the bodiless rows the stream goes on with "next" although some headers promise 5 bytes
      // or chunks. Obeying those headers would swallow "next" or raise an error instead of giving
      // an empty body.
      EXPECT_EQ(co_await read_body(r, 100), c.body);
      EXPECT_EQ(r.body(), BodyState::empty());
    });
    EXPECT_EQ(stream._get_internal_buffer().unread(), c.rest);
  }
}

// One response, given from behind its status line, and how reading its body must end.
struct BadBody {
  int line;
  std::string input;
  std::string error;
  std::string read_before;  // what the reads returned before the error
};

TEST(HttpReader, BodyErrors) {
  // Bytes count as read only when their read returns. "5", "helloXY" gives nothing, because the
  // same read that takes "hello" checks the CR LF and throws; "5", "hel" gives "hel|" first, as 2
  // bytes of the chunk are still due and only the next read meets the end. The size 80000000 is
  // 2147483648 and is refused by itself: missing data would be `ReaderClosed`. In the last row the
  // bound plus 2 is the shortest line refused without its CR LF, since one byte over could still
  // be the CR.
  const BadBody cases[] = {
      {__LINE__, "Content-Length: 10\r\n\r\n0123", "ReaderClosed", "0123|"},
      // A size is hexadecimal digits only.
      {__LINE__, "Transfer-Encoding: chunked\r\n\r\n-2\r\n\r\n", "BadRequest", ""},
      {__LINE__, "Transfer-Encoding: chunked\r\n\r\n+5\r\nhello\r\n0\r\n\r\n", "BadRequest", ""},
      {__LINE__, "Transfer-Encoding: chunked\r\n\r\n0x5\r\nhello\r\n0\r\n\r\n", "BadRequest", ""},
      {__LINE__, "Transfer-Encoding: chunked\r\n\r\n 5\r\nhello\r\n0\r\n\r\n", "BadRequest", ""},
      {__LINE__, "Transfer-Encoding: chunked\r\n\r\n5 \r\nhello\r\n0\r\n\r\n", "BadRequest", ""},
      {__LINE__, "Transfer-Encoding: chunked\r\n\r\n1_0\r\n", "BadRequest", ""},
      {__LINE__, "Transfer-Encoding: chunked\r\n\r\n5;\r\nhello\r\n0\r\n\r\n", "BadRequest", ""},
      {__LINE__, "Transfer-Encoding: chunked\r\n\r\n5;a=\"x\r\nhello\r\n0\r\n\r\n", "BadRequest",
       ""},
      // Trailer lines are field lines.
      {__LINE__, "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-T : 1\r\n\r\n",
       "BadRequest", "hello|"},
      {__LINE__, "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nnone\r\n\r\n", "BadRequest",
       "hello|"},
      {__LINE__, "Transfer-Encoding: chunked\r\n\r\n0\r\nX-T: 1\r\n", "ReaderClosed", ""},
      {__LINE__, "Transfer-Encoding: chunked\r\n\r\n0\r\n", "ReaderClosed", ""},
      {__LINE__, "Transfer-Encoding: chunked\r\n\r\n5\r\nhelloXY", "BadRequest", ""},
      {__LINE__, "Transfer-Encoding: chunked\r\n\r\n \r\n", "BadRequest", ""},
      {__LINE__, "Transfer-Encoding: chunked\r\n\r\n\r\n", "BadRequest", ""},
      {__LINE__, "Transfer-Encoding: chunked\r\n\r\n80000000\r\n", "BadRequest", ""},
      {__LINE__, "Transfer-Encoding: chunked\r\n\r\n5\r\nhel", "ReaderClosed", "hel|"},
      {__LINE__, "Transfer-Encoding: chunked\r\n\r\n5\r\nhello", "ReaderClosed", ""},
      {__LINE__, "Transfer-Encoding: chunked\r\n\r\n5", "ReaderClosed", ""},
      {__LINE__, "Transfer-Encoding: chunked\r\n\r\n", "ReaderClosed", ""},
      {__LINE__,
       "Transfer-Encoding: chunked\r\n\r\n" + std::string(Reader::kMaxChunkLineBytes + 2, '0'),
       "BadRequest", ""},
  };
  for (const BadBody& c : cases) {
    SCOPED_TRACE(c.line);
    ScriptReader stream({"HTTP/1.1 200 OK\r\n" + c.input});
    Reader r(stream);
    std::string got;
    std::string error;
    run([&]() -> Async<void> {
      co_await r.read_response();
      std::vector<char> buf(100);
      // `got` lives outside the inner coroutine, so what was read before the throw is still there
      // to compare.
      error = co_await async_error_text_of([&]() -> Async<void> {
        while (std::size_t n = co_await r.read(buf)) got.append(buf.data(), n).append("|");
      });
    });
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(got, c.read_before);
  }
}

TEST(HttpReader, ChunkExtensionsAndTrailersAreReadAndIgnored) {
  // The second size line hides a semicolon and an escaped quote inside a quoted value, where
  // neither ends the extension. The trailer's Content-Length must not act as framing: the body is
  // over at that point.
  const std::string message =
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
      "2;foo=bar\r\nhe\r\n3 ; a = \"q; \\\"x\" ;b\r\nllo\r\n0;last\r\n"
      "X-Trailer: 1\r\nContent-Length: 99\r\n\r\nGET";
  const std::size_t sizes[] = {0, 1, 2, 7};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    ScriptReader stream(pieces(message, size));
    Reader r(stream);
    std::string body;
    run([&]() -> Async<void> {
      co_await r.read_request();
      body = co_await read_body(r, 100);
    });
    std::erase(body, '|');
    EXPECT_EQ(body, "hello");
    EXPECT_EQ(r.body(), BodyState::empty());
    // Whole, what follows the message stays for the next one.
    if (size == 0) EXPECT_EQ(stream._get_internal_buffer().unread(), "GET");
  }
}

TEST(HttpReader, TrailersAreBoundedAsAHeadIs) {
  struct Case {
    int line;
    std::size_t lines;
    std::size_t value_bytes;
    std::string error;
  };
  // The count is checked after it is raised, so exactly `kMaxHeaderLines` lines pass. For the
  // bytes, a line counts 3 for "X: ", its value and 2 for the CR LF: 8 lines make 8 * 8005 =
  // 64040, 9 make 72045, and the head bound lies between.
  const Case cases[] = {
      {__LINE__, HeadParser::kMaxHeaderLines, 1, "ok"},
      {__LINE__, HeadParser::kMaxHeaderLines + 1, 1, "BadRequest"},
      // Eight lines of 8000 bytes fit, the ninth does not.
      {__LINE__, 8, 8000, "ok"},
      {__LINE__, 9, 8000, "BadRequest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string trailers;
    for (std::size_t i = 0; i < c.lines; ++i) {
      trailers += "X: " + std::string(c.value_bytes, 't') + "\r\n";
    }
    // A long trailer line is larger than a piece of 4096, so `read_line` has to gather it over
    // several reads.
    ScriptReader stream(pieces(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n" + trailers + "\r\n",
        4096));
    Reader r(stream);
    std::string error = "";
    run([&]() -> Async<void> {
      co_await r.read_response();
      error = co_await async_error_text_of([&]() -> Async<void> { co_await read_body(r, 100); });
    });
    EXPECT_EQ(error, c.error);
  }
}

// `read_buffered` takes what the stream holds of the body without reading it; whatever it
// leaves, the reads that follow take or refuse as they always do.
TEST(HttpReader, ReadBufferedTakesWhatTheStreamHolds) {
  struct Case {
    int line;
    std::string framing;  // the head's framing line, if any
    std::string body;     // all of it in the stream's buffer once the head is read
    // Room given to the single `read_buffered` call; the reads after it have 100 bytes.
    std::size_t max;
    std::string buffered;  // what one `read_buffered` gives
    std::string then;      // what the reads after it give, each followed by "|"
    std::string error;     // how they end
  };
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  // With room for 7, "hello" and its CR LF go first, then 2 bytes of "abc", so "c" remains for the
  // next read. In "hello" plus a lone CR only 4 bytes are handed out; the read that follows takes
  // the "o" but fails on the chunk's end before returning it, so `then` is empty. "00000005" is a
  // valid size, yet with 8 digits its CR LF is not within the 9 bytes searched, which leaves it to
  // the ordinary read.
  const Case cases[] = {
      {__LINE__, chunked, "5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n", 100, "helloabc", "", "ok"},
      {__LINE__, chunked, "5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n", 4, "hell", "o|abc|", "ok"},
      {__LINE__, chunked, "5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n", 7, "helloab", "c|", "ok"},
      {__LINE__, chunked, "A\r\n0123456789\r\n0\r\n\r\n", 100, "0123456789", "", "ok"},
      // The chunk's last byte waits for its CR LF, and goes with the chunk's end.
      {__LINE__, chunked, "5\r\nhello\r", 100, "hell", "", "ReaderClosed"},
      {__LINE__, chunked, "5\r\nhelloXY", 100, "hell", "", "BadRequest"},
      // Size lines it leaves to the reads.
      {__LINE__, chunked, "5", 100, "", "", "ReaderClosed"},
      {__LINE__, chunked, "zz\r\nhello\r\n", 100, "", "", "BadRequest"},
      {__LINE__, chunked, "5;x=1\r\nhello\r\n0\r\n\r\n", 100, "", "hello|", "ok"},
      {__LINE__, chunked, "00000005\r\nhello\r\n0\r\n\r\n", 100, "", "hello|", "ok"},
      {__LINE__, chunked, "0\r\n\r\n", 100, "", "", "ok"},
      {__LINE__, "Content-Length: 3\r\n", "abcGET", 100, "abc", "", "ok"},
      {__LINE__, "Content-Length: 6\r\n", "abc", 100, "abc", "", "ReaderClosed"},
      {__LINE__, "", "until close", 100, "until close", "", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ScriptReader stream({"HTTP/1.1 200 OK\r\n" + c.framing + "\r\n" + c.body});
    Reader r(stream);
    std::string buffered;
    std::string then;
    std::string error;
    run([&]() -> Async<void> {
      co_await r.read_response();
      std::vector<char> buf(c.max);
      const std::size_t calls = stream.calls.size();
      // The order in which the two arguments are evaluated does not matter, as filling `buf` never
      // moves its storage.
      buffered.assign(buf.data(), r.read_buffered(buf));
      // No new entry in `calls` means that the stream itself was not read.
      EXPECT_EQ(stream.calls.size(), calls);
      std::vector<char> rest(100);
      error = co_await async_error_text_of([&]() -> Async<void> {
        while (std::size_t n = co_await r.read(rest)) then.append(rest.data(), n).append("|");
      });
    });
    EXPECT_EQ(buffered, c.buffered);
    EXPECT_EQ(then, c.then);
    EXPECT_EQ(error, c.error);
  }
}

// A caller that asks for much gets a chunked body in large reads of the stream, each bringing
// every chunk that has come; small reads keep the stream's buffer small.
TEST(HttpReader, LargeReadsTakeTheStreamInLargePieces) {
  std::string body;
  std::string data;
  for (int i = 0; i < 100; ++i) {
    const std::string piece(100, static_cast<char>('a' + i % 26));
    // Hexadecimal 64 is 100, so a chunk takes 4 + 100 + 2 = 106 bytes: `body` is 10600 bytes for
    // 10000 of `data`, and fits a buffer of 16384.
    body += "64\r\n" + piece + "\r\n";
    data += piece;
  }
  for (const std::size_t max : {std::size_t{16 * 1024}, std::size_t{100}}) {
    SCOPED_TRACE(max);
    // The head is a piece of its own, so its read brings no chunk along and the next read can be
    // measured alone.
    ScriptReader stream(
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", body, "0\r\n\r\n"});
    Reader r(stream);
    run([&]() -> Async<void> {
      co_await r.read_response();
      std::vector<char> buf(max);
      std::string got;
      std::size_t n = co_await r.read(buf);
      got.append(buf.data(), n);
      // The read returns one chunk of 100 bytes at most; the rest of `buf` is filled from chunks
      // already buffered. With a `max` of 100 the first read fills it and the span here is empty.
      n = r.read_buffered(std::span<char>(buf).subspan(n));
      // `got` holds just the first read's bytes, so its size is the offset of the second part in
      // `buf`.
      got.append(buf.data() + got.size(), n);
      if (max > data.size()) {
        EXPECT_EQ(got, data);
        // The head's read, then one for all of the body.
        EXPECT_EQ(stream.calls.size(), 2u);
        // A failed EXPECT does not stop the test, so the index needs its own check.
        if (stream.calls.size() > 1) EXPECT_GE(stream.calls[1].max, body.size());
      } else {
        EXPECT_EQ(got, data.substr(0, max));
      }
      EXPECT_LE(stream._get_internal_buffer().capacity(),
                std::max<std::size_t>(Reader::kMaxReadAhead, 1024));
      // A wish for 100 bytes is below the capacity already there, and `read_ahead` then leaves the
      // buffer alone.
      if (max <= 1024) EXPECT_EQ(stream._get_internal_buffer().capacity(), 1024u);
      while (std::size_t k = co_await r.read(buf)) got.append(buf.data(), k);
      EXPECT_EQ(got, data);
    });
  }
}

TEST(HttpReader, ChunkLineAtTheBoundIsRead) {
  // Leading zeros bring the line to exactly the bound while the size stays 3; one more digit would
  // be refused.
  std::string size = std::string(Reader::kMaxChunkLineBytes - 1, '0') + "3";
  ScriptReader stream(pieces(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + size + "\r\nabc\r\n0\r\n\r\n",
      500));
  Reader r(stream);
  run([&]() -> Async<void> {
    co_await r.read_response();
    EXPECT_EQ(co_await read_body(r, 100), "abc|");
  });
}

TEST(HttpReader, HeadErrorsAndTheEndOfTheStream) {
  struct Case {
    int line;
    std::string input;
    std::string error;
  };
  // The last row passes the line bound by the 7 bytes of "X-Big: " and has no CR LF. It must be
  // `BadRequest` although the stream ends there too, so the bound is checked before the end is
  // reported.
  const Case cases[] = {
      {__LINE__, "", "ReaderClosed"},
      {__LINE__, "GET / HTTP/1.1\r\nAccept: x", "ReaderClosed"},
      {__LINE__, "GET / HTTP/2.0\r\n\r\n", "HttpVersionNotSupported(\"HTTP/2.0\")"},
      {__LINE__, "GET / HTTP/1.1\r\nX-Big: " + std::string(HeadParser::kMaxLineBytes, 'a'),
       "BadRequest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ScriptReader stream(pieces(c.input, 1000));
    Reader r(stream);
    std::string error;
    run([&]() -> Async<void> {
      error = co_await async_error_text_of([&] { return r.read_request(); });
    });
    EXPECT_EQ(error, c.error);
  }
}

TEST(HttpReader, AnOversizedHeadIsRefusedWithoutReadingItAll) {
  // An endless header stream: the reader stops soon after the head bound.
  std::vector<std::string> flood(2000, "X-Flood: " + std::string(90, 'f') + "\r\n");
  // No empty line ever ends this head. A flood line is 9 + 90 + 2 = 101 bytes, about 202000 in
  // all, far more than the capacity allowed below.
  flood.insert(flood.begin(), "GET / HTTP/1.1\r\n");
  ScriptReader stream(flood);
  Reader r(stream);
  EXPECT_THROW(run([&]() -> Async<void> { co_await r.read_request(); }), HttpProtocolError);
  // `read_head` drops nothing before the head is complete, so the capacity limits how much was
  // taken from the stream.
  EXPECT_LE(stream._get_internal_buffer().capacity(), 2 * HeadParser::kMaxHeadBytes);
}

}  // namespace
}  // namespace async::http
