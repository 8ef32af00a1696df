/*
 * Checks the exact bytes `Sender` produces and how many stream writes they take, with in-memory
 * streams in place of sockets. A typical case sends a head and a body into a `CollectWriter`,
 * whose `written` joins the bytes and whose `calls` has an entry per plain write, while `run`
 * drives the coroutine. The later cases feed `write_reader` from a scripted reader, or from a real
 * `Reader` that decodes an upstream response. The edges near the buffer's 1024 bytes are tried
 * from both sides.
 */
#include "async/http/sender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "async/http/encode_int.h"
#include "async/http/protocol_error.h"
#include "async/http/reader.h"
#include "async/io/test_streams.h"

namespace async::http {
namespace {

using io::test::CollectWriter;
using io::test::run;

// The head is complete once `send_request` returns, yet `out` stays empty until `flush`. The
// headers given at construction come ahead of the call's own.
TEST(Sender, RequestHeadWaitsInTheBuffer) {
  CollectWriter out;
  Sender sender(out, HeaderMap{{"Host", "127.0.0.1"}});
  run([&]() -> Async<void> {
    co_await sender.send_request(RequestMethod::Post, "/v1/message",
                                 HeaderMap{{"Content-Type", "application/json"}});
  });
  EXPECT_EQ(out.written, "");
  EXPECT_EQ(sender.mode(), Sender::Mode::Body);
  run([&]() -> Async<void> { co_await sender.flush(); });
  EXPECT_EQ(out.written,
            "POST /v1/message HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            "Transfer-Encoding: chunked\r\n\r\n");
}

TEST(Sender, ResponseWithSmallBodyLeavesInOneWrite) {
  CollectWriter out;
  Sender sender(out, {});
  run([&]() -> Async<void> {
    co_await sender.send_response(200, "OK", {});
    co_await sender.write("hello");
    co_await sender.end_body();
  });
  EXPECT_EQ(out.written,
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
  // The 47-byte head, the 10-byte chunk and the 5-byte last chunk share the buffer, so `end_body`
  // has a single flush to make.
  EXPECT_EQ(out.calls.size(), 1u);
  EXPECT_EQ(sender.mode(), Sender::Mode::Head);
}

// A stream that takes several pieces in one call, at most `limit` bytes of them a call.
class VectoredWriter : public io::test::CollectWriter {
 public:
  explicit VectoredWriter(std::size_t limit = SIZE_MAX) : limit_(limit) {}

  // Spends one budget of `limit_` bytes over the pieces in order. With a limit of 7 and a first
  // piece of 52 bytes it takes 7 bytes of that piece and none of the others, so the caller has to
  // resume inside a piece. `n` never passes `limit_`, so the subtraction cannot wrap.
  Async<std::size_t> write_once_vectored(std::span<const std::string_view> pieces) override {
    ++vectored_calls;
    std::size_t n = 0;
    for (std::string_view piece : pieces) {
      const std::size_t take = std::min(piece.size(), limit_ - n);
      written.append(piece.substr(0, take));
      n += take;
    }
    co_return n;
  }

  int vectored_calls = 0;

 private:
  std::size_t limit_;
};

TEST(Sender, AWholeBodyWithItsHeadAndTheLastChunkLeavesInOneVectoredWrite) {
  const std::string body(3000, 'b');
  const std::string want =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nbb8\r\n" + body + "\r\n0\r\n\r\n";
  // The unlimited writer shows that one call is enough; the limit of 7 forces many short calls,
  // which must still add up to the same bytes.
  for (std::size_t limit : {SIZE_MAX, std::size_t{7}}) {
    SCOPED_TRACE(limit);
    VectoredWriter out(limit);
    Sender sender(out, {});
    run([&]() -> Async<void> {
      co_await sender.send_response(200, "OK", {});
      co_await sender.end_body_with(body);
    });
    EXPECT_EQ(out.written, want);
    EXPECT_TRUE(out.calls.empty());
    if (limit == SIZE_MAX) EXPECT_EQ(out.vectored_calls, 1);
    EXPECT_EQ(sender.mode(), Sender::Mode::Head);
  }
}

// None of these cases reaches the vectored write of `end_body_with`: the first two and the last
// are not in `Body` mode, and the third has no bytes. The empty chunked body must give the last
// chunk alone, and the dropped one keeps the framing line in its head.
TEST(Sender, AWholeBodyWithoutChunksOrWithoutBytesIsWhatWriteAndEndWouldSend) {
  struct Case {
    int line;
    Sender::Framing framing;
    Sender::BodyBytes bytes;
    std::int32_t code;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {__LINE__, Sender::Framing::UntilClose, Sender::BodyBytes::Sent, 200, "hello",
       "HTTP/1.1 200 OK\r\n\r\nhello"},
      {__LINE__, Sender::Framing::Chunked, Sender::BodyBytes::Dropped, 200, "hello",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {__LINE__, Sender::Framing::Chunked, Sender::BodyBytes::Sent, 200, "",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
      {__LINE__, Sender::Framing::Chunked, Sender::BodyBytes::Sent, 204, "",
       "HTTP/1.1 204 No Content\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    VectoredWriter out;
    Sender sender(out, {});
    run([&]() -> Async<void> {
      co_await sender.send_response(c.code, c.code == 204 ? "No Content" : "OK", {}, c.framing,
                                    c.bytes);
      co_await sender.end_body_with(c.body);
    });
    EXPECT_EQ(out.written, c.want);
    EXPECT_EQ(sender.mode(), Sender::Mode::Head);
  }
}

TEST(Sender, LargeWriteBecomesChunksThatFillTheBuffer) {
  CollectWriter out;
  Sender sender(out, {});
  // A head of exactly 100 bytes: 44 of status line and framing, 56 of one header line.
  std::string value(56 - 10, 'v');
  std::string body(3000, 'b');
  run([&]() -> Async<void> {
    co_await sender.send_response(200, "OK", HeaderMap{{"X-A", value}});
    // 100 buffered bytes leave 1024 - 100 - 7 = 917 for data, 395 in hexadecimal, so the head and
    // the first chunk end exactly at 1024. An empty buffer then takes 1017 (3f9) twice, and 3000 -
    // 917 - 2034 = 49 (31) remain for the final flush.
    EXPECT_EQ(sender.pos(), 100u);
    co_await sender.write(body);
    co_await sender.flush();
  });
  std::string head = "HTTP/1.1 200 OK\r\nX-A: " + value + "\r\nTransfer-Encoding: chunked\r\n\r\n";
  ASSERT_EQ(head.size(), 100u);
  std::string want = head + "395\r\n" + std::string(917, 'b') + "\r\n";
  want += "3f9\r\n" + std::string(1017, 'b') + "\r\n";
  want += "3f9\r\n" + std::string(1017, 'b') + "\r\n";
  want += "31\r\n" + std::string(49, 'b') + "\r\n";
  EXPECT_EQ(out.written, want);
  ASSERT_EQ(out.calls.size(), 4u);
  EXPECT_EQ(out.calls[0].length, 1024u);
  EXPECT_EQ(out.calls[1].length, 1024u);
  EXPECT_EQ(out.calls[2].length, 1024u);
}

// Fills the buffer of a body-mode sender to `pos` bytes with raw head bytes.
Async<void> fill_to(Sender& sender, std::size_t pos) {
  // The head takes 47 bytes and one chunk pads the rest, so `pos` must lie far enough behind the
  // head to leave room for that chunk's framing.
  co_await sender.send_response(200, "OK", {});
  // For `pos` 1018, 971 bytes are missing; 967 has three hex digits, so `n` becomes 964, and 3 + 2
  // + 964 + 2 is 971 again. Up to 970 data bytes fit behind the head, so this chunk goes in
  // without a flush.
  std::size_t missing = pos - sender.pos();
  // One chunk of n bytes costs n + 4 + digits; a chunk of exactly `missing` bytes total.
  std::size_t n = missing - 4 - encode_int(missing - 4, 16).size();
  if (encode_int(n, 16).size() + n + 4 != missing) --n;
  co_await sender.write(std::string(n, 'x'));
  EXPECT_EQ(sender.pos(), pos);
}

TEST(Sender, FlushesWhenFewerThanEightBytesAreFree) {
  struct Case {
    int line;
    std::size_t buffered;
    bool flushes;
  };
  // 1016 leaves 8 bytes free, so the 6-byte chunk of "z" is added and `pos` becomes 1022. 1017
  // leaves 7, which the sender reserves for framing alone, so the buffer goes out and the chunk
  // starts afresh, ending at 6.
  const Case cases[] = {{__LINE__, 1018, true}, {__LINE__, 1016, false}, {__LINE__, 1017, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CollectWriter out;
    Sender sender(out, {});
    run([&]() -> Async<void> {
      co_await fill_to(sender, c.buffered);
      co_await sender.write("z");
    });
    EXPECT_EQ(out.calls.size(), c.flushes ? 1u : 0u);
    EXPECT_EQ(sender.pos(), c.flushes ? 6u : c.buffered + 6);
  }
}

TEST(Sender, EndBodySplitsOnlyWhenTheLastChunkDoesNotFit) {
  struct Case {
    int line;
    std::size_t buffered;
    std::size_t writes;
  };
  // 1019 + 5 is exactly 1024, so the last chunk shares the write. At 1020 the buffer leaves first
  // and the last chunk follows on its own; the total of bytes is the same sum either way.
  const Case cases[] = {{__LINE__, 1020, 2}, {__LINE__, 1019, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CollectWriter out;
    Sender sender(out, {});
    run([&]() -> Async<void> {
      co_await fill_to(sender, c.buffered);
      co_await sender.end_body();
    });
    EXPECT_EQ(out.calls.size(), c.writes);
    EXPECT_EQ(out.written.size(), c.buffered + 5);
    EXPECT_TRUE(out.written.ends_with("0\r\n\r\n"));
  }
}

TEST(Sender, StatusesWithoutBodyGetNoFramingAndNoChunks) {
  const int codes[] = {100, 101, 199, 204, 304};
  for (int code : codes) {
    SCOPED_TRACE(code);
    CollectWriter out;
    Sender sender(out, {});
    run([&]() -> Async<void> {
      co_await sender.send_response(code, "R", HeaderMap{{"X", "1"}});
      co_await sender.end_body();
    });
    EXPECT_EQ(out.written, "HTTP/1.1 " + std::to_string(code) + " R\r\nX: 1\r\n\r\n");
    EXPECT_EQ(sender.mode(), Sender::Mode::Head);
  }
  CollectWriter out;
  Sender sender(out, {});
  EXPECT_THROW(run([&]() -> Async<void> {
                 co_await sender.send_response(204, "No Content", {});
                 co_await sender.write("x");
               }),
               core::Failure);
  // 200 and 205 keep their framing.
  CollectWriter out205;
  Sender s205(out205, {});
  run([&]() -> Async<void> {
    co_await s205.send_response(205, "Reset", {});
    co_await s205.end_body();
  });
  EXPECT_EQ(out205.written, "HTTP/1.1 205 Reset\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
}

TEST(Sender, UnframedResponseBodyGoesOutAsItIs) {
  CollectWriter out;
  Sender sender(out, {});
  const std::string big(3000, 'x');
  run([&]() -> Async<void> {
    co_await sender.send_response(200, "OK", {}, Sender::Framing::UntilClose);
    EXPECT_EQ(sender.mode(), Sender::Mode::Raw);
    co_await sender.write("hello ");
    co_await sender.write(big);
    co_await sender.end_body();
  });
  EXPECT_EQ(out.written, "HTTP/1.1 200 OK\r\n\r\nhello " + big);
  // The buffer fills whole before each flush, and nothing follows the body.
  ASSERT_EQ(out.calls.size(), 3u);
  // 19 bytes of head, 6 of "hello " and 3000 of `big` make 3025: two full buffers of 1024, and 977
  // left for `end_body` to flush.
  EXPECT_EQ(out.calls[0].length, Sender::kBufferSize);
  EXPECT_EQ(out.calls[1].length, Sender::kBufferSize);
  EXPECT_EQ(sender.mode(), Sender::Mode::Head);
  // A status without a body stays without one.
  CollectWriter empty;
  Sender s204(empty, {});
  run([&]() -> Async<void> {
    // `UntilClose` makes no difference for a 204: the mode becomes `NoBody`, and the bytes equal
    // those of the default framing.
    co_await s204.send_response(204, "No Content", {}, Sender::Framing::UntilClose);
    co_await s204.end_body();
  });
  EXPECT_EQ(empty.written, "HTTP/1.1 204 No Content\r\n\r\n");
}

TEST(Sender, RefusesTextThatWouldSplitTheMessage) {
  struct Case {
    int line;
    std::string path;
    HeaderMap headers;
  };
  // Tries the path, a header name and header values in turn. The strings with a NUL are built with
  // an explicit length, else they would end at it.
  const Case cases[] = {
      {__LINE__, "/a\r\nX: 1", {}},
      {__LINE__, "/a\nb", {}},
      {__LINE__, std::string("/a\0b", 4), {}},
      {__LINE__, "/", HeaderMap{{"X-Bad\r\nInjected", "1"}}},
      {__LINE__, "/", HeaderMap{{"X", "1\r\n\r\nHTTP/1.1 200 OK"}}},
      {__LINE__, "/", HeaderMap{{"X", "a\rb"}}},
      {__LINE__, "/", HeaderMap{{"X", std::string("a\0b", 3)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CollectWriter out;
    Sender sender(out, {});
    try {
      run([&]() -> Async<void> {
        co_await sender.send_request(RequestMethod::Get, c.path, c.headers);
      });
      ADD_FAILURE() << "accepted";
    } catch (const HttpProtocolError& e) {
      EXPECT_EQ(e.kind(), HttpProtocolError::Kind::BadRequest);
    }
    // With nothing buffered and head mode kept, the refused head has left the sender as it was.
    EXPECT_EQ(sender.pos(), 0u);
    EXPECT_EQ(sender.mode(), Sender::Mode::Head);
  }
  CollectWriter out;
  EXPECT_THROW(Sender(out, HeaderMap{{"Host", "a\r\nb"}}), HttpProtocolError);
  Sender sender(out, {});
  EXPECT_THROW(run([&]() -> Async<void> { co_await sender.send_response(200, "OK\r\nX: 1", {}); }),
               HttpProtocolError);
}

TEST(SenderWriteReader, EachReadLeavesAsOneChunkAtOnce) {
  struct Case {
    int line;
    std::vector<std::string> reads;
    // The stream writes after the head's flush, one per chunk.
    std::vector<std::string> chunks;
  };
  // 16384 bytes are 4000 in hexadecimal and 983 are 3d7, so `a + b` makes one chunk of the largest
  // size and a second with the rest.
  const std::string a(Sender::kMaxCopyChunk, 'a'), b(983, 'b');
  const Case cases[] = {
      // Offered at once, as much as a chunk holds goes in one read, then what is left.
      {__LINE__, {a + b}, {"4000\r\n" + a + "\r\n", "3d7\r\n" + b + "\r\n"}},
      {__LINE__, {std::string(2000, 'a')}, {"7d0\r\n" + std::string(2000, 'a') + "\r\n"}},
      {__LINE__, {"x", "yz"}, {"1\r\nx\r\n", "2\r\nyz\r\n"}},
      {__LINE__, {std::string(16, 'c')}, {"10\r\n" + std::string(16, 'c') + "\r\n"}},
      // At its end at once: nothing beyond the flush of what was buffered.
      {__LINE__, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CollectWriter out;
    Sender sender(out, {});
    io::test::ScriptReader reader(c.reads);
    run([&]() -> Async<void> {
      co_await sender.send_response(200, "OK", {});
      co_await sender.write_reader(reader);
    });
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // One write more than there are chunks: `write_reader` flushes the buffered head first, even
    // when the source turns out to be empty.
    ASSERT_EQ(out.calls.size(), c.chunks.size() + 1);
    std::string want = head;
    for (const std::string& chunk : c.chunks) want += chunk;
    EXPECT_EQ(out.written, want);
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      EXPECT_EQ(out.calls[i + 1].length, c.chunks[i].size());
    }
    // No last chunk: the caller ends the body.
    EXPECT_EQ(sender.mode(), Sender::Mode::Body);
    EXPECT_EQ(sender.pos(), 0u);
    for (const auto& call : reader.calls) EXPECT_LE(call.max, Sender::kMaxCopyChunk);
  }
}

TEST(SenderWriteReader, ReadsLandInTheSendersOwnBuffer) {
  CollectWriter out;
  Sender sender(out, {});
  io::test::ScriptReader reader({"hello"});
  run([&]() -> Async<void> {
    co_await sender.send_response(200, "OK", {});
    co_await sender.write_reader(reader);
    co_await sender.write("!");
    co_await sender.end_body();
  });
  ASSERT_GE(reader.calls.size(), 1u);
  // The flushed head, the "hello" chunk from the copy, then the "!" chunk and the last chunk
  // together from the buffer.
  ASSERT_EQ(out.calls.size(), 3u);
  // The chunk went out from the buffer it was read into, starting at its size digit.
  EXPECT_EQ(out.calls[1].data, reader.calls[0].into - 3);
  EXPECT_EQ(out.written,
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"
            "1\r\n!\r\n0\r\n\r\n");
}

// A source that has run ahead: what the reader has at hand behind a read goes in the same
// chunk, one stream write for all of it; what comes later goes in a chunk of its own.
TEST(SenderWriteReader, WhatWaitsBehindAReadLeavesWithIt) {
  // Pairs the pieces on the upstream's wire with the chunks the sender should write. Upstream
  // chunk sizes do not survive the relay: 5, 3 and 1 bytes that arrive together leave as one chunk
  // of 9, while a chunk split on the wire after its "a" leaves as "helloa" and "bc".
  struct Case {
    int line;
    // The pieces in which the upstream's chunked body arrives.
    std::vector<std::string> pieces;
    std::vector<std::string> chunks;
  };
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const Case cases[] = {
      {__LINE__, {head + "5\r\nhello\r\n3\r\nabc\r\n1\r\n!\r\n0\r\n\r\n"}, {"9\r\nhelloabc!\r\n"}},
      {__LINE__,
       {head + "5\r\nhello\r\n3\r\na", "bc\r\n0\r\n\r\n"},
       {"6\r\nhelloa\r\n", "2\r\nbc\r\n"}},
      {__LINE__,
       {head + "5\r\nhello\r\n", "3\r\nabc\r\n0\r\n\r\n"},
       {"5\r\nhello\r\n", "3\r\nabc\r\n"}},
      // A chunk's last byte waits for its CR LF, so the chunk's end is read with it.
      {__LINE__,
       {head + "5\r\nhello\r\n3\r\nabc", "\r\n0\r\n\r\n"},
       {"7\r\nhelloab\r\n", "1\r\nc\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    io::test::ScriptReader stream(c.pieces);
    Reader upstream(stream);
    CollectWriter out;
    Sender sender(out, {});
    run([&]() -> Async<void> {
      // Takes in the upstream's head, so that `write_reader` starts at the body. From there the
      // reader strips the upstream's framing and the sender adds its own.
      co_await upstream.read_response();
      co_await sender.send_response(200, "OK", {});
      co_await sender.write_reader(upstream);
    });
    // The stream writes after the head's, each one chunk.
    std::vector<std::string> writes;
    // Cuts `written` back into single writes by their recorded lengths; `at` starts behind the
    // head, which was the first write.
    std::size_t at = out.calls.empty() ? 0 : out.calls[0].length;
    for (std::size_t i = 1; i < out.calls.size(); ++i) {
      writes.push_back(out.written.substr(at, out.calls[i].length));
      at += out.calls[i].length;
    }
    EXPECT_EQ(writes, c.chunks);
    EXPECT_EQ(upstream.body(), BodyState::empty());
  }
}

TEST(SenderWriteReader, ErrorsPassThroughAndKeepWhatWasWritten) {
  CollectWriter out;
  Sender sender(out, {});
  io::test::ScriptReader reader({"one"});
  reader.fail_with = std::make_exception_ptr(core::Failure("source broke"));
  // The reader hands over "one" and then raises. That chunk is already out, and no last chunk
  // follows it, so a peer can tell that the body was cut short.
  EXPECT_THROW(run([&]() -> Async<void> {
                 co_await sender.send_response(200, "OK", {});
                 co_await sender.write_reader(reader);
               }),
               core::Failure);
  EXPECT_EQ(out.written, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\none\r\n");
}

TEST(SenderWriteReader, UnframedBodyGoesOutAsRead) {
  CollectWriter out;
  Sender sender(out, {});
  io::test::ScriptReader reader({"ab", "cd"});
  run([&]() -> Async<void> {
    co_await sender.send_response(200, "OK", {}, Sender::Framing::UntilClose);
    co_await sender.write_reader(reader);
    co_await sender.end_body();
  });
  EXPECT_EQ(out.written, "HTTP/1.1 200 OK\r\n\r\nabcd");
}

TEST(SenderDeathTest, SecondHeadInsideABodyAborts) {
  EXPECT_DEATH(
      {
        CollectWriter out;
        Sender sender(out, {});
        run([&]() -> Async<void> {
          // Leaves the sender in body mode with no `end_body`, so the next call finds no head mode
          // and aborts. The death check runs this block in a child process, which keeps the test
          // program alive.
          co_await sender.send_request(RequestMethod::Get, "/", {});
          co_await sender.send_request(RequestMethod::Get, "/", {});
        });
      },
      "");
}

// 1017 is 3 * 256 + 15 * 16 + 9, the most data one chunk in the buffer can hold. Zero must give
// one digit, not empty text, and 35 is the highest digit of base 36.
TEST(EncodeInt, Digits) {
  EXPECT_EQ(encode_int(0, 16), "0");
  EXPECT_EQ(encode_int(1017, 16), "3f9");
  EXPECT_EQ(encode_int(204, 10), "204");
  EXPECT_EQ(encode_int(35, 36), "z");
}

}  // namespace
}  // namespace async::http
