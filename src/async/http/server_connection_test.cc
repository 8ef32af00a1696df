/*
 * Runs `serve` behind a real listener on the loopback address and checks, mostly byte for byte,
 * what a peer gets back from it. Tests write raw requests over a plain connection, or use the
 * library's own client, while a small handler plays the application. The helpers near the top
 * build the expected answers, so they must change together with the bytes the sender emits. Where
 * a test expects the server to end the connection, it reads to the end of the stream, so a
 * connection wrongly left open delays or hangs the read instead of failing a comparison. Captured
 * state such as handled paths or a caught error is declared outside the server's scope, because
 * handlers write to it while the server runs.
 */
#include "async/http/server_connection.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "async/aqueue/queue.h"
#include "async/http/body_too_large.h"
#include "async/http/client.h"
#include "async/http/test_server.h"
#include "async/internal/event_loop/event_loop.h"
#include "async/io/test_streams.h"
#include "async/socket/tcp_server.h"
#include "async/timeout_error.h"
#include "async/with_timeout.h"
#include "testing/runtime/loop_check.h"

namespace async::http {
namespace {

using internal::event_loop::sleep;
using socket::Addr;
using socket::TcpPtr;
using socket::TcpServer;
using tavik_testing::run_loop;
using test::connect_raw;
using test::read_through;
using test::read_to_end;
using test::serving;
using test::with_server;
using namespace std::string_literals;

// Limits short enough for a test to pass them.
constexpr ServerLimits kShortLimits{.head_timeout_ms = 100, .idle_timeout_ms = 100};

// Answers "ok" to every request.
Async<void> ok_handler(ServerConnection& conn, Request&) {
  co_await conn.send_response(200, "OK");
  co_await conn.write("ok");
  co_await conn.end_response();
}

// The exact answer of `ok_handler` to an HTTP/1.1 request: one chunk of size 2, then the zero
// chunk that ends the body. Tests that keep the connection open read up to that zero chunk, since
// no end of stream would come to stop them.
const std::string kOkResponse =
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n";

// The answers to a request that cannot be served, before the connection ends.
std::string refusal(const std::string& status) {
  // The bytes of `ServerConnection::refuse`, with the headers in the order it lists them. There is
  // no Transfer-Encoding line because it sends with `UntilClose` framing; the zero Content-Length
  // tells the peer that no body follows.
  return "HTTP/1.1 " + status + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
}
// The same 400 answers a malformed head and a request body with malformed framing, so the chunk
// tests below compare against it too.
const std::string kBadRequest = refusal("400 Bad Request");
const std::string kTooLarge = refusal("431 Request Header Fields Too Large");

// Resets the connection instead of closing it in order.
void reset(socket::Tcp& conn) {
  // Lingering switched on with a time of zero makes the close drop unsent data and send a reset
  // rather than an orderly end. The option has to be set before `close`, while the descriptor is
  // still valid.
  linger hard{1, 0};
  setsockopt(conn.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  conn.close();
}

// The handler starts a response and returns without ending it. `serve_requests` then finds it
// started but not ended and calls `end_response` itself, after which the loop takes the next
// request on the same connection.
TEST(ServerConnection, UnendedResponseIsEndedAndTheConnectionGoesOn) {
  run_loop([]() -> Async<void> {
    RequestHandler unended = [](ServerConnection& conn, Request& req) -> Async<void> {
      co_await conn.send_response(200, "OK");
      co_await conn.write("part of " + req.path);
    };
    co_await with_server("127.0.0.1:0", serving(unended), [&](int port) -> Async<void> {
      ClientPtr c = co_await Client::connect("127.0.0.1", Protocol::Http, port);
      for (std::string path : {"/a", "/b"}) {
        co_await c->request(RequestMethod::Get, path);
        Response r = co_await c->end_request();
        EXPECT_EQ(r.code, 200);
        // `read_all` can return while the connection stays open only because the final chunk
        // arrived, so this line shows that the loop ended the body. The second path then shows
        // that nothing of the first answer was left over.
        EXPECT_EQ((co_await c->read_all()).text(), "part of " + path);
      }
      c->close();
    });
  });
}

// Three ways to leave a request unanswered. After `/close` and `/close-mid-response` the loop sees
// that the connection is no longer open and returns without touching it again; after `/silent` it
// sees that no response was started and returns, leaving the close to the accept loop.
TEST(ServerConnection, HandlerClosingOrNotAnsweringEndsOnlyItsConnection) {
  RequestHandler handler = [](ServerConnection& conn, Request& req) -> Async<void> {
    if (req.path == "/close") {
      conn.conn().close();
    } else if (req.path == "/close-mid-response") {
      co_await conn.send_response(200, "OK");
      // These bytes are still buffered when the handler closes the connection, so the peer sees an
      // empty stream here as well, not half a response.
      co_await conn.write("lost");
      conn.conn().close();
    } else if (req.path != "/silent") {
      co_await ok_handler(conn, req);
    }
  };
  for (std::string path : {"/close", "/close-mid-response", "/silent"}) {
    SCOPED_TRACE(path);
    run_loop([&]() -> Async<void> {
      co_await with_server("127.0.0.1:0", serving(handler), [&](int port) -> Async<void> {
        TcpPtr a = co_await connect_raw(port);
        co_await a->write("GET " + path + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(co_await read_to_end(*a), "");
        a->close();
        // A second connection to the same server shows that the first one's end stayed its own
        // affair and that the listener still accepts.
        TcpPtr b = co_await connect_raw(port);
        co_await b->write("GET /fine HTTP/1.1\r\n\r\n");
        EXPECT_EQ(co_await read_through(*b, "0\r\n\r\n"), kOkResponse);
        b->close();
      });
    });
  }
}

// With both limits at 100 ms, the first case runs out in the `Request` wait under the head limit,
// the second in the `Head` wait, and the third in the `Request` wait under the idle limit, after
// one full answer. None of them gets an error response: a wait that expires just ends the
// connection.
TEST(ServerConnection, TimeLimitsWhileWaitingForAHead) {
  struct Case {
    int line;
    std::string sent;
    std::string answer;
  };
  const Case cases[] = {
      // Nothing at all on a new connection.
      {__LINE__, "", ""},
      // Half a head.
      {__LINE__, "GET / HTTP/1.1\r\nX-Half: ", ""},
      // A whole request, then nothing on the kept-alive connection.
      {__LINE__, "GET / HTTP/1.1\r\n\r\n", kOkResponse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    run_loop([&]() -> Async<void> {
      co_await with_server("127.0.0.1:0", serving(ok_handler, kShortLimits),
                           [&](int port) -> Async<void> {
                             TcpPtr raw = co_await connect_raw(port);
                             if (!c.sent.empty()) co_await raw->write(c.sent);
                             // Returns only when the server ends the connection, so the test
                             // depends on the limit firing. The raw side does not close first, as
                             // that would end the loop by another route.
                             EXPECT_EQ(co_await read_to_end(*raw), c.answer);
                             raw->close();
                           });
    });
  }
}

// Adding the largest 64-bit value to the current clock would overflow, and a deadline that wrapped
// to a negative number would already have passed at the first look. The clamp in `deadline_after`
// prevents this, so the request is served as usual.
TEST(ServerConnection, LimitsAsLargeAsTheirTypeAllowsAreNoLimits) {
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  run_loop([]() -> Async<void> {
    co_await with_server(
        "127.0.0.1:0",
        serving(ok_handler, ServerLimits{.head_timeout_ms = kLargest, .idle_timeout_ms = kLargest}),
        [&](int port) -> Async<void> {
          TcpPtr raw = co_await connect_raw(port);
          // Asking for the close lets `read_to_end` finish after one answer; with limits this
          // large, an idle connection would never be ended by the watchdog.
          co_await raw->write("GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
          EXPECT_EQ(co_await read_to_end(*raw), kOkResponse);
          raw->close();
        });
  });
}

// The loop stops its wait once the head is read, so the watchdog sees `None` while the handler
// runs and has nothing to expire. The three pauses of 300 ms therefore pass unharmed under limits
// of 100 ms.
TEST(ServerConnection, EventStreamOutlivesTheLimits) {
  run_loop([]() -> Async<void> {
    RequestHandler stream = [](ServerConnection& conn, Request&) -> Async<void> {
      co_await conn.send_response(200, "OK", HeaderMap{{"Content-Type", "text/event-stream"}});
      for (int i = 0; i < 3; ++i) {
        // Each pause is longer than both limits.
        co_await sleep(3 * kShortLimits.idle_timeout_ms);
        co_await conn.write("data: " + std::to_string(i) + "\n\n");
        // Without the flush an event could stay in the send buffer through the next pause instead
        // of reaching the listener at once.
        co_await conn.flush();
      }
      co_await conn.end_response();
    };
    co_await with_server(
        "127.0.0.1:0", serving(stream, kShortLimits), [&](int port) -> Async<void> {
          ClientPtr c = co_await Client::connect("127.0.0.1", Protocol::Http, port);
          co_await c->request(RequestMethod::Get, "/v1/events");
          co_await c->end_request();
          std::vector<std::string> events;
          // `read_until` hands back each event without its blank-line delimiter and gives no value
          // at the end of the body, which ends the loop. That end comes from the handler's
          // `end_response`, not from a cut connection.
          while (std::optional<std::string> line = co_await c->read_until("\n\n")) {
            events.push_back(*line);
          }
          EXPECT_EQ(events, (std::vector<std::string>{"data: 0", "data: 1", "data: 2"}));
          c->close();
        });
  });
}

// The handler waits on a queue that is never fed, so it cannot notice by itself that its peer has
// left. The task watching for the peer's end stops the group, which cancels the handler; this must
// work for an orderly close and for a reset.
TEST(ServerConnection, PeerLeavingAnIdleStreamCancelsItsHandler) {
  for (bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "reset" : "closed");
    run_loop([&]() -> Async<void> {
      Queue<std::string> ended;
      RequestHandler idle = [&](ServerConnection& conn, Request&) -> Async<void> {
        // The destructor runs when the cancelled coroutine is unwound, which makes the
        // cancellation visible to the test. The `ended` queue is declared outside the handler so
        // that it outlives this report.
        struct Report {
          Queue<std::string>& to;
          ~Report() { to.put("handler ended"); }
        } report{ended};
        co_await conn.send_response(200, "OK");
        co_await conn.write("data: hello\n\n");
        co_await conn.flush();
        // Like a listener of a broadcast that nobody feeds any more.
        Queue<int> never;
        co_await never.get();
      };
      co_await with_server("127.0.0.1:0", serving(idle), [&](int port) -> Async<void> {
        TcpPtr raw = co_await connect_raw(port);
        co_await raw->write("GET /v1/events HTTP/1.1\r\n\r\n");
        // Reading the first event before leaving makes sure that the handler is already inside its
        // stream. The server has consumed the whole request by then, so the peer's end arrives
        // with nothing unread before it.
        EXPECT_NE((co_await read_through(*raw, "hello\n\n")).find("data: hello"),
                  std::string::npos);
        if (hard) {
          reset(*raw);
        } else {
          raw->close();
        }
        // The bound turns a handler that was never cancelled into a failure after ten seconds
        // instead of a test that hangs.
        std::string what = co_await with_timeout(
            10'000, [&]() -> Async<std::string> { co_return co_await ended.get(); });
        EXPECT_EQ(what, "handler ended");
      });
    });
  }
}

// `keep-alive,  CLOSE` is split at the comma, trimmed and compared without regard to case, so its
// second option matches `close`. `closed` is a different token and leaves the connection open. An
// HTTP/1.0 request is the last on its connection even when it asks for keep-alive.
TEST(ServerConnection, CloseAndHttp10EndTheConnectionAfterTheResponse) {
  struct Case {
    int line;
    std::string request;
    std::string answer;
    bool stays_open;
  };
  // An HTTP/1.0 peer gets the raw body with no framing header, so the end of the connection is its
  // only mark of where the body stops. The status line still says HTTP/1.1.
  const std::string unframed = "HTTP/1.1 200 OK\r\n\r\nok";
  const Case cases[] = {
      {__LINE__, "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", kOkResponse, false},
      {__LINE__, "GET / HTTP/1.1\r\nConnection: keep-alive,  CLOSE\r\n\r\n", kOkResponse, false},
      {__LINE__, "GET / HTTP/1.0\r\n\r\n", unframed, false},
      {__LINE__, "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", unframed, false},
      {__LINE__, "GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", kOkResponse, true},
      {__LINE__, "GET / HTTP/1.1\r\nConnection: closed\r\n\r\n", kOkResponse, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    run_loop([&]() -> Async<void> {
      co_await with_server("127.0.0.1:0", serving(ok_handler), [&](int port) -> Async<void> {
        TcpPtr raw = co_await connect_raw(port);
        co_await raw->write(c.request);
        if (c.stays_open) {
          EXPECT_EQ(co_await read_through(*raw, "0\r\n\r\n"), c.answer);
          // A second request on the same connection proves that it was really kept. Reading to the
          // end here would instead wait for the default idle limit of a minute.
          co_await raw->write("GET / HTTP/1.1\r\n\r\n");
          EXPECT_EQ(co_await read_through(*raw, "0\r\n\r\n"), kOkResponse);
        } else {
          EXPECT_EQ(co_await read_to_end(*raw), c.answer);
        }
        raw->close();
      });
    });
  }
}

// The limit is 16 bytes. A declared length of 16 passes since 16 is not above the room of 16,
// while 17 is refused before any read. With chunks no total is known in advance: 10 + 6 = 16
// passes, but 10 + 7 = 17 is noticed once the count exceeds the limit.
TEST(ServerConnection, RequestBodiesAreCapped) {
  struct Case {
    int line;
    std::string request;
    std::string answer;
  };
  // The 413 goes through `send_response`, not `refuse`, so it is chunked with an empty body and
  // has no Connection header. The connection ends after it all the same.
  const std::string too_large =
      "HTTP/1.1 413 Payload Too Large\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n";
  // The chunk size 2 is fixed, which holds only for lengths of two digits; both uses pass 16.
  auto length_answer = [](std::string n) {
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n" + n + "\r\n0\r\n\r\n";
  };
  const Case cases[] = {
      {__LINE__, "POST / HTTP/1.1\r\nContent-Length: 16\r\n\r\n" + std::string(16, 'b'),
       length_answer("16")},
      {__LINE__, "POST / HTTP/1.1\r\nContent-Length: 17\r\n\r\n" + std::string(17, 'b'), too_large},
      // Refused from its declared length, before the body arrives.
      {__LINE__, "POST / HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n", too_large},
      {__LINE__,
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
       "a\r\n0123456789\r\n6\r\n012345\r\n0\r\n\r\n",
       length_answer("16")},
      {__LINE__,
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
       "a\r\n0123456789\r\n7\r\n0123456\r\n0\r\n\r\n",
       too_large},
  };
  RequestHandler length = [](ServerConnection& conn, Request&) -> Async<void> {
    // The body is read before the response is started. That order is what lets `serve` answer 413,
    // since a started response can no longer be replaced.
    std::string body = (co_await conn.read_all()).text();
    co_await conn.send_response(200, "OK");
    co_await conn.write(std::to_string(body.size()));
    co_await conn.end_response();
  };
  const ServerLimits small{.max_body_bytes = 16};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    run_loop([&]() -> Async<void> {
      co_await with_server("127.0.0.1:0", serving(length, small), [&](int port) -> Async<void> {
        TcpPtr raw = co_await connect_raw(port);
        co_await raw->write(c.request);
        if (c.answer == too_large) {
          // Refused bodies end the connection: nothing more of it is read.
          EXPECT_EQ(co_await read_to_end(*raw), c.answer);
        } else {
          EXPECT_EQ(co_await read_through(*raw, "0\r\n\r\n"), c.answer);
        }
        raw->close();
      });
    });
  }
}

// Once `send_response` has been called, `serve_requests` rethrows `BodyTooLarge` instead of
// answering 413, because a second head would land inside the first response. The error then leaves
// `serve`, where the wrapping handler records it.
TEST(ServerConnection, BodyTooLargeAfterTheResponseBeganFailsTheConnection) {
  run_loop([]() -> Async<void> {
    std::string error;
    RequestHandler late = [](ServerConnection& conn, Request&) -> Async<void> {
      co_await conn.send_response(200, "OK");
      co_await conn.read_all();
    };
    TcpServer::Handler guarded = [&](TcpPtr conn, Addr) -> Async<void> {
      try {
        co_await serve(conn, late, ServerLimits{.max_body_bytes = 4});
      } catch (const BodyTooLarge& e) {
        error = e.to_string();
      }
    };
    co_await with_server("127.0.0.1:0", guarded, [&](int port) -> Async<void> {
      TcpPtr raw = co_await connect_raw(port);
      // No body byte is sent: the declared length of 5 against a limit of 4 is enough to raise the
      // error.
      co_await raw->write("POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n");
      // The head was still in the buffer: nothing was sent.
      EXPECT_EQ(co_await read_to_end(*raw), "");
      raw->close();
    });
    EXPECT_EQ(error, "BodyTooLarge");
  });
}

// Three connections go wrong in turn on one server, and a fourth must then be served normally. An
// error that escaped its connection's task would show up there.
TEST(ServerConnection, ResetAndMalformedRequestsLeaveTheServerRunning) {
  run_loop([]() -> Async<void> {
    co_await with_server("127.0.0.1:0", serving(ok_handler), [&](int port) -> Async<void> {
      // Reset in the middle of a head.
      TcpPtr a = co_await connect_raw(port);
      co_await a->write("GET / HTTP/1.1\r\nX-Cut: ");
      // Gives the server time to read the partial head, so that the reset hits it while it waits
      // for the rest.
      co_await sleep(20);
      reset(*a);
      // A head the parser refuses.
      TcpPtr b = co_await connect_raw(port);
      co_await b->write("get / HTTP/1.1\r\n\r\n");
      EXPECT_EQ(co_await read_to_end(*b), kBadRequest);
      b->close();
      // Reset while the response is on its way.
      TcpPtr c = co_await connect_raw(port);
      co_await c->write("GET / HTTP/1.1\r\n\r\n");
      reset(*c);
      co_await sleep(20);
      TcpPtr d = co_await connect_raw(port);
      co_await d->write("GET / HTTP/1.1\r\n\r\n");
      EXPECT_EQ(co_await read_through(*d, "0\r\n\r\n"), kOkResponse);
      d->close();
    });
  });
}

// Writes `bytes` one byte per write, so the server reads the head in many pieces.
Async<void> write_bytewise(socket::Tcp& conn, std::string_view bytes) {
  // TCP may still join neighbouring bytes, so the exact pieces are not fixed; the parser has to
  // cope with a break at any position. `bytes` is only a view, so its string must live until this
  // coroutine is done, as it does for callers that await it at once.
  for (char c : bytes) co_await conn.write(std::string(1, c));
}

// The request targets a handler was called with.
struct Handled {
  std::vector<std::string> paths;
};

// Reads the body whole and answers its length.
RequestHandler length_handler(Handled& handled) {
  // Both the captured reference and the coroutine's use of it need `handled` to outlive the
  // server, which is why tests declare it before `with_server`.
  return [&handled](ServerConnection& conn, Request& req) -> Async<void> {
    // Recorded before the body is read, so a request whose body then fails or stalls is still
    // listed.
    handled.paths.push_back(req.path);
    std::string body = (co_await conn.read_all()).text();
    co_await conn.send_response(200, "OK");
    co_await conn.write(std::to_string(body.size()));
    co_await conn.end_response();
  };
}

std::string length_answer(std::size_t n) {
  const std::string digits = std::to_string(n);
  // The chunk size is the number of digits, not the length itself: 16 gives a chunk of size 2
  // holding `16`, and 0 gives a chunk of size 1 holding `0`. Chunk sizes are hexadecimal, but a
  // count below ten reads the same in both bases.
  return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::to_string(digits.size()) +
         "\r\n" + digits + "\r\n0\r\n\r\n";
}

// A head that cannot be read never reaches the handler: `serve` turns the parser's error into 400,
// or into 431 when a bound was exceeded, and ends the connection. Each case checks both the bytes
// sent back and the list of paths handled.
TEST(ServerConnection, UnreadableHeadsAreAnsweredThenTheConnectionCloses) {
  std::string many_lines;
  for (int i = 0; i < 1000; ++i) {
    // Each line is short, about 90 bytes, but a thousand of them add up to 88,890 bytes, so this
    // head is too big as a whole and not through one long line.
    many_lines += "X-" + std::to_string(i) + ": " + std::string(80, 'h') + "\r\n";
  }
  struct Case {
    int line;
    std::string request;
    std::string answer;
    std::vector<std::string> handled;
    // Whether the case is also sent byte by byte; every case is sent whole.
    bool bytewise;
  };
  // A complete, valid request placed behind a faulty one. If the server misjudged where the faulty
  // one ends and carried on, this path would appear among those handled and a second answer would
  // follow the 400.
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\n\r\n";
  // The requests with an embedded NUL need the `s` suffix, since a plain literal converted to a
  // string would stop at the NUL. The `z` after a hex escape matters too: a hex digit there would
  // become part of the escape. In the first case over the bounds the head is never finished, so
  // the 431 has to come from the bound and not from the end of the head.
  const Case cases[] = {
      {__LINE__, "get / HTTP/1.1\r\n\r\n", kBadRequest, {}, true},
      {__LINE__, "GET / HTTP/2.0\r\n\r\n", kBadRequest, {}, true},
      {__LINE__, "GET\r\n\r\n", kBadRequest, {}, true},
      {__LINE__, "GET / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", kBadRequest, {}, true},
      {__LINE__, "GET /\xff HTTP/1.1\r\n\r\n", kBadRequest, {}, true},
      // Bytes that no request target holds.
      {__LINE__, "GET /app.js\0.html HTTP/1.1\r\n\r\n"s, kBadRequest, {}, true},
      {__LINE__, "GET /a\x01z HTTP/1.1\r\n\r\n", kBadRequest, {}, true},
      {__LINE__, "GET /a\x7fz HTTP/1.1\r\n\r\n", kBadRequest, {}, true},
      {__LINE__, "GET /a|z HTTP/1.1\r\n\r\n", kBadRequest, {}, true},
      // Field lines that another parser would read otherwise.
      {__LINE__, "GET / HTTP/1.1\r\nHost : evil.com\r\n\r\n", kBadRequest, {}, true},
      {__LINE__, "GET / HTTP/1.1\r\n: v\r\n\r\n", kBadRequest, {}, true},
      {__LINE__, "GET / HTTP/1.1\r\nX: a\r\n folded\r\n\r\n", kBadRequest, {}, true},
      {__LINE__, "GET / HTTP/1.1\r\nX: a\0b\r\n\r\n"s, kBadRequest, {}, true},
      {__LINE__, "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", kBadRequest, {}, true},
      {__LINE__, "GET / HTTP/1.1\r\nX: a\nb\r\n\r\n", kBadRequest, {}, true},
      // Lengths and framings that another parser would read otherwise; what follows them is
      // never served.
      {__LINE__,
       "POST / HTTP/1.1\r\nContent-Length: +2\r\n\r\nab" + smuggled,
       kBadRequest,
       {},
       true},
      {__LINE__,
       "POST / HTTP/1.1\r\nContent-Length: 0x2\r\n\r\nab" + smuggled,
       kBadRequest,
       {},
       true},
      {__LINE__,
       "POST / HTTP/1.1\r\nContent-Length: 1_0\r\n\r\n0123456789" + smuggled,
       kBadRequest,
       {},
       true},
      {__LINE__,
       "POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
           smuggled,
       kBadRequest,
       {},
       true},
      {__LINE__,
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" +
           smuggled,
       kBadRequest,
       {},
       true},
      // A kept-alive connection: the request before is served, the unreadable one answered.
      {__LINE__,
       "GET /first HTTP/1.1\r\n\r\nget / HTTP/1.1\r\n\r\n",
       length_answer(0) + kBadRequest,
       {"/first"},
       true},
      // Over the bounds of a head.
      {__LINE__,
       "GET / HTTP/1.1\r\nX: " + std::string(HeadParser::kMaxLineBytes, 'l') + "\r\n",
       kTooLarge,
       {},
       false},
      {__LINE__,
       "GET /" + std::string(HeadParser::kMaxLineBytes, 'l') + " HTTP/1.1\r\n\r\n",
       kTooLarge,
       {},
       false},
      {__LINE__, "GET / HTTP/1.1\r\n" + many_lines + "\r\n", kTooLarge, {}, false},
  };
  for (const Case& c : cases) {
    for (bool bytewise : {false, true}) {
      if (bytewise && !c.bytewise) continue;
      SCOPED_TRACE(std::to_string(c.line) + (bytewise ? " byte by byte" : " whole"));
      run_loop([&]() -> Async<void> {
        Handled handled;
        co_await with_server("127.0.0.1:0", serving(length_handler(handled)),
                             [&](int port) -> Async<void> {
                               TcpPtr raw = co_await connect_raw(port);
                               if (bytewise) {
                                 // The refusal can be sent before the last byte is written.
                                 // `finish` goes on reading and dropping input for up to
                                 // `linger_ms`, so the remaining writes do not provoke a reset
                                 // that could destroy the answer.
                                 co_await write_bytewise(*raw, c.request);
                               } else {
                                 co_await raw->write(c.request);
                               }
                               EXPECT_EQ(co_await read_to_end(*raw), c.answer);
                               raw->close();
                             });
        EXPECT_EQ(handled.paths, c.handled);
      });
    }
  }
}

// The head is valid here, so the handler runs and its body read is what fails. That sets
// `body_malformed`, and as no response was started, `serve` answers 400. The request behind the
// body is dropped with the rest of the input, because the end of a malformed body cannot be known.
TEST(ServerConnection, ChunkSizesOtherThanHexDigitsAreRefusedAndNothingBehindIsServed) {
  struct Case {
    int line;
    // The chunked body as sent, up to the request behind it.
    std::string body;
  };
  // Most cases are sizes that a lenient number parser might accept, with a sign, a prefix, spaces
  // or an underscore. The last two have a valid size but an empty extension and a trailer with a
  // space before its colon.
  const Case cases[] = {
      {__LINE__, "-2\r\n\r\n"},
      {__LINE__, "+2\r\nab\r\n0\r\n\r\n"},
      {__LINE__, "0x2\r\nab\r\n0\r\n\r\n"},
      {__LINE__, " 2\r\nab\r\n0\r\n\r\n"},
      {__LINE__, "2 \r\nab\r\n0\r\n\r\n"},
      {__LINE__, "1_0\r\n0123456789\r\n0\r\n\r\n"},
      {__LINE__, "2;\r\nab\r\n0\r\n\r\n"},
      {__LINE__, "2\r\nab\r\n0\r\nX-T : 1\r\n\r\n"},
  };
  for (const Case& c : cases) {
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(std::to_string(c.line) + (bytewise ? " byte by byte" : " whole"));
      run_loop([&]() -> Async<void> {
        Handled handled;
        co_await with_server("127.0.0.1:0", serving(length_handler(handled)),
                             [&](int port) -> Async<void> {
                               TcpPtr raw = co_await connect_raw(port);
                               const std::string request =
                                   "POST /first HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                   c.body + "GET /smuggled HTTP/1.1\r\n\r\n";
                               if (bytewise) {
                                 co_await write_bytewise(*raw, request);
                               } else {
                                 co_await raw->write(request);
                               }
                               EXPECT_EQ(co_await read_to_end(*raw), kBadRequest);
                               raw->close();
                             });
        // `/first` is listed although it got a 400, since the handler notes the path before it
        // reads the body.
        EXPECT_EQ(handled.paths, std::vector<std::string>{"/first"});
      });
    }
  }
}

// The chunks hold 2 and 3 bytes, so the handler must count 5: neither the extensions nor the
// trailers belong to the body. The second request follows directly, so a trailer left unread would
// be taken for the start of its head.
TEST(ServerConnection, ChunkExtensionsAndTrailersAreIgnoredAndTheConnectionGoesOn) {
  const std::string request =
      "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
      "2;foo=bar\r\nab\r\n3 ; q=\"x y\"\r\ncde\r\n0;end\r\nX-Trailer: 1\r\nX-Other: 2\r\n\r\n"
      "GET /b HTTP/1.1\r\n\r\n";
  for (bool bytewise : {false, true}) {
    SCOPED_TRACE(bytewise ? "byte by byte" : "whole");
    run_loop([&]() -> Async<void> {
      Handled handled;
      co_await with_server("127.0.0.1:0", serving(length_handler(handled)),
                           [&](int port) -> Async<void> {
                             TcpPtr raw = co_await connect_raw(port);
                             if (bytewise) {
                               co_await write_bytewise(*raw, request);
                             } else {
                               co_await raw->write(request);
                             }
                             const std::string both = length_answer(5) + length_answer(0);
                             // Reads up to the whole second answer, because the zero chunk alone
                             // would already match at the end of the first one.
                             EXPECT_EQ(co_await read_through(*raw, length_answer(0)), both);
                             raw->close();
                           });
      EXPECT_EQ(handled.paths, (std::vector<std::string>{"/a", "/b"}));
    });
  }
}

// For HEAD the sender keeps the framing header but drops the body bytes, including the final zero
// chunk. The handler needs no special case: it writes or relays as for GET.
TEST(ServerConnection, AnswersToHeadCarryTheHeadOfGetAndNoBody) {
  RequestHandler handler = [](ServerConnection& conn, Request& req) -> Async<void> {
    co_await conn.send_response(200, "OK", HeaderMap{{"Content-Type", "text/plain"}});
    if (req.path == "/relayed") {
      // A relay copies nothing into an answer without a body.
      io::test::ScriptReader never_read({"relayed body"});
      co_await conn.write_reader(never_read);
      // The reader must not even be asked for data when its bytes would be dropped. This holds for
      // HEAD alone, so the GET further down uses `/written` in both cases.
      EXPECT_TRUE(never_read.calls.empty());
    } else {
      co_await conn.write(std::string(3000, 'b'));
    }
    co_await conn.end_response();
  };
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    int line;
    std::string path;
  };
  const Case cases[] = {{__LINE__, "/written"}, {__LINE__, "/relayed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    run_loop([&]() -> Async<void> {
      co_await with_server("127.0.0.1:0", serving(handler), [&](int port) -> Async<void> {
        // On the wire: the head as for GET, then at once the next answer.
        TcpPtr raw = co_await connect_raw(port);
        // Two requests are sent together, and the second asks for the close so that the read can
        // end. Any stray body byte after the first head would show up between the two heads.
        co_await raw->write("HEAD " + c.path + " HTTP/1.1\r\n\r\nHEAD " + c.path +
                            " HTTP/1.1\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(co_await read_to_end(*raw), head + head);
        raw->close();
        // A 1.0 peer: no framing line, nothing after the head, and the connection ends.
        TcpPtr old = co_await connect_raw(port);
        co_await old->write("HEAD " + c.path + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(co_await read_to_end(*old),
                  "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n");
        old->close();
        // Our client reads HEAD, then GET on one connection.
        ClientPtr client = co_await Client::connect("127.0.0.1", Protocol::Http, port);
        co_await client->request(RequestMethod::Head, c.path);
        EXPECT_EQ((co_await client->end_request()).code, 200);
        EXPECT_EQ((co_await client->read_all()).text(), "");
        // A GET on the same connection shows that the client did not wait for, or misread, a body
        // after the HEAD answer.
        co_await client->request(RequestMethod::Get, "/written");
        EXPECT_EQ((co_await client->end_request()).code, 200);
        EXPECT_EQ((co_await client->read_all()).text(), std::string(3000, 'b'));
        client->close();
      });
    });
  }
}

// The limit applies to each wait for body bytes, not to the body as a whole: `_direct_read` starts
// a new `Body` deadline for each read and stops it afterwards. The stalled request gets no answer
// because expiry stops the group and with it the handler, before any response was started.
TEST(ServerConnection, ABodyThatStallsEndsTheConnectionAfterTheHeadLimit) {
  // Long enough that each piece below arrives well within it on a loaded machine.
  constexpr ServerLimits kLimits{.head_timeout_ms = 1000, .idle_timeout_ms = 1000};
  run_loop([&]() -> Async<void> {
    Handled handled;
    std::string error;
    TcpServer::Handler guarded = [&](TcpPtr conn, Addr) -> Async<void> {
      try {
        // An expired `Body` wait makes `serve` throw `TimeoutError`, unlike an idle connection,
        // which lets it return normally. The wrapper catches it so that the test can check which
        // of the two happened.
        co_await serve(conn, length_handler(handled), kLimits);
      } catch (const TimeoutError& e) {
        error = e.to_string();
      }
    };
    co_await with_server("127.0.0.1:0", guarded, [&](int port) -> Async<void> {
      // The head and one byte of a hundred, then nothing: cut, unanswered.
      TcpPtr stalled = co_await connect_raw(port);
      co_await stalled->write("POST /stalled HTTP/1.1\r\nContent-Length: 100\r\n\r\nx");
      EXPECT_EQ(co_await read_to_end(*stalled), "");
      stalled->close();
      // A body whose pieces come slower in all than the limit, but each in time, is read whole.
      TcpPtr slow = co_await connect_raw(port);
      co_await slow->write("POST /slow HTTP/1.1\r\nContent-Length: 6\r\n\r\n");
      for (int i = 0; i < 6; ++i) {
        // Six pauses of 200 ms make 1200 ms, more than the limit of 1000 ms, while each single
        // wait stays far below it. A deadline set once for the whole body would cut this request.
        co_await sleep(kLimits.head_timeout_ms / 5);
        co_await slow->write("s");
      }
      EXPECT_EQ(co_await read_through(*slow, "0\r\n\r\n"), length_answer(6));
      slow->close();
    });
    EXPECT_EQ(handled.paths, (std::vector<std::string>{"/stalled", "/slow"}));
    EXPECT_EQ(error, "TimeoutError");
  });
}
}  // namespace
}  // namespace async::http
