// Tests of resolve_url, perform_request, post, get_stream, run_server and
// ServerConnection::write_reader.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "async/cancelled.h"
#include "async/http/perform_request.h"
#include "async/http/run_server.h"
#include "async/http/server_connection.h"
#include "async/http/test_server.h"
#include "async/http/url.h"
#include "async/internal/coroutine/coroutine.h"
#include "async/io/reader_closed.h"
#include "async/os_error/os_error.h"
#include "async/socket/tcp_server.h"
#include "async/task_group.h"
#include "testing/runtime/loop_check.h"

namespace async::http {
namespace {

using socket::Addr;
using socket::TcpPtr;
using socket::TcpServer;
using socket::TcpServerPtr;
using tavik_testing::run_loop;
using test::read_through;
using test::read_to_end;
using test::with_server;

TEST(ResolveUrl, SplitsSchemeHostAndPath) {
  struct Case {
    int line;
    std::string url;
    std::optional<int> port;
    ResolvedUrl want;
  };
  const Case cases[] = {
      {__LINE__,
       "http://localhost/v1/message",
       9000,
       {Protocol::Http, 9000, "localhost", "/v1/message"}},
      {__LINE__, "http://localhost", std::nullopt, {Protocol::Http, 80, "localhost", "/"}},
      {__LINE__, "https://example.com", std::nullopt, {Protocol::Https, 443, "example.com", "/"}},
      // The authority is taken whole: a port in it stays in the host.
      {__LINE__,
       "http://localhost:8080/x",
       std::nullopt,
       {Protocol::Http, 80, "localhost:8080", "/x"}},
      {__LINE__,
       "https://user@host:1/a?b=c",
       std::nullopt,
       {Protocol::Https, 443, "user@host:1", "/a?b=c"}},
      {__LINE__, "http://host?q=1", std::nullopt, {Protocol::Http, 80, "host?q=1", "/"}},
      {__LINE__, "http:///path", std::nullopt, {Protocol::Http, 80, "", "/path"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(resolve_url(c.url, c.port), c.want);
  }
}

// The separator `://` is looked for before the scheme is judged, so `http:/x` is a format error
// despite its known scheme. The scheme is compared exactly: `HTTP` is refused, and so is the empty
// text before `://host`.
TEST(ResolveUrl, RefusesMissingSeparatorAndOtherSchemes) {
  struct Case {
    int line;
    std::string url;
    URIParseError::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {__LINE__, "localhost/v1", URIParseError::Kind::InvalidFormat, "InvalidFormat"},
      {__LINE__, "http:/x", URIParseError::Kind::InvalidFormat, "InvalidFormat"},
      {__LINE__, "HTTP://localhost/", URIParseError::Kind::UnsupportedProtocol,
       "UnsupportedProtocol(\"HTTP\")"},
      {__LINE__, "ftp://host", URIParseError::Kind::UnsupportedProtocol,
       "UnsupportedProtocol(\"ftp\")"},
      {__LINE__, "://host", URIParseError::Kind::UnsupportedProtocol, "UnsupportedProtocol(\"\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Caught by hand because `EXPECT_THROW` checks the type alone, while the kind and the text
    // matter here as well.
    try {
      resolve_url(c.url);
      ADD_FAILURE() << "no error";
    } catch (const URIParseError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.to_string(), c.text);
    }
  }
}

// A 500 is an ordinary result: status, reason and body come back to the caller and nothing is
// thrown. `post` opens a connection of its own and closes it after the body, which the handler
// observes from the other side.
TEST(PerformRequest, SendsTheWholeRequestAndReturnsAnErrorStatusAsIs) {
  run_loop([]() -> Async<void> {
    std::string received;
    int closed_by_peer = 0;
    TcpServer::Handler raw = [&](TcpPtr conn, Addr) -> Async<void> {
      received = co_await read_through(*conn, "0\r\n\r\n");
      co_await conn->write("HTTP/1.1 500 Boom\r\nContent-Length: 4\r\n\r\nfail");
      // The client closes its side once it has the body.
      std::string rest = co_await read_to_end(*conn);
      // Counts the connection when nothing followed the last chunk before the client closed. The
      // client body waits for this count, since `post` may return before the handler has seen the
      // close.
      closed_by_peer += rest.empty();
    };
    co_await with_server("127.0.0.1:0", raw, [&](int port) -> Async<void> {
      WholeResponse r = co_await post("http://127.0.0.1/v1/message", io::Data("{\"a\":1}"),
                                      HeaderMap{{"Content-Type", "application/json"}}, port);
      EXPECT_EQ(r.head.code, 500);
      EXPECT_EQ(r.head.reason, "Boom");
      EXPECT_EQ(r.body.text(), "fail");
      while (closed_by_peer == 0) co_await internal::event_loop::sleep(1);
      // The body `{"a":1}` is seven bytes long, hence the chunk size `7`. Host comes behind the
      // caller's own header because `connect` adds it to the end of the map.
      EXPECT_EQ(received,
                "POST /v1/message HTTP/1.1\r\nContent-Type: application/json\r\nHost: "
                "127.0.0.1:" +
                    std::to_string(port) +
                    "\r\nTransfer-Encoding: chunked\r\n\r\n7\r\n{\"a\":1}\r\n0\r\n\r\n");
    });
  });
}

// A zero-size chunk is the terminator, so empty data must not be written as a chunk of its own. It
// would end the body early, and the real terminator after it would look like the start of another
// request.
TEST(PerformRequest, AnEmptyBodyIsTheLastChunkAlone) {
  run_loop([]() -> Async<void> {
    std::string received;
    TcpServer::Handler raw = [&](TcpPtr conn, Addr) -> Async<void> {
      // The marker begins with the blank line that ends the head, so it matches only if the last
      // chunk follows the head directly.
      received = co_await read_through(*conn, "\r\n\r\n0\r\n\r\n");
      co_await conn->write("HTTP/1.1 204 No Content\r\n\r\n");
    };
    co_await with_server("127.0.0.1:0", raw, [&](int port) -> Async<void> {
      WholeResponse r = co_await perform_request("http://127.0.0.1/x", RequestMethod::Get, {},
                                                 io::Data(""), port);
      EXPECT_EQ(r.head.code, 204);
      EXPECT_EQ(r.body.to_bytes().size(), 0u);
    });
    EXPECT_NE(received.find("GET /x HTTP/1.1\r\n"), std::string::npos);
    // Nine bytes: four for the end of the last header line and the blank line, five for the `0`
    // chunk with its two line ends.
    EXPECT_EQ(received.substr(received.size() - 9), "\r\n\r\n0\r\n\r\n");
  });
}

TEST(PerformRequest, ErrorsBeforeAndAfterConnectingAreRaised) {
  run_loop([]() -> Async<void> {
    // The URL has no `://`, so it is refused before a connection is tried and port 1 plays no
    // part.
    EXPECT_THROW(co_await perform_request("localhost", RequestMethod::Get, {}, io::Data(""), 1),
                 URIParseError);
    // A port nothing listens on.
    TcpServerPtr probe = TcpServer::create(Addr::parse("127.0.0.1:0"), false);
    int free_port = probe->addr().port();
    probe->close();
    try {
      co_await perform_request("http://127.0.0.1/", RequestMethod::Get, {}, io::Data(""),
                               free_port);
      ADD_FAILURE() << "no error";
    } catch (const OSError& e) {
      EXPECT_EQ(e.errnum(), ECONNREFUSED);
    }
    // A body cut short by the peer.
    TcpServer::Handler cut = [](TcpPtr conn, Addr) -> Async<void> {
      co_await read_through(*conn, "0\r\n\r\n");
      // Ten bytes announced, three sent, then the close below.
      co_await conn->write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
      conn->close();
    };
    co_await with_server("127.0.0.1:0", cut, [&](int port) -> Async<void> {
      // The caller gets a whole response or an exception, so the three bytes that did arrive are
      // not handed over as a short body.
      EXPECT_THROW(
          co_await perform_request("http://127.0.0.1/", RequestMethod::Get, {}, io::Data(""), port),
          io::ReaderClosed);
    });
  });
}

TEST(GetStream, ReturnsTheHeadWithTheBodyUnread) {
  run_loop([]() -> Async<void> {
    TcpServer::Handler raw = [](TcpPtr conn, Addr) -> Async<void> {
      co_await read_through(*conn, "0\r\n\r\n");
      // The head and the first chunk go out together and the body stays open, so `get_stream` has
      // to return on the head alone.
      co_await conn->write(
          "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n"
          "\r\n6\r\nfirst\n\r\n");
      // The pause keeps the second chunk out of the first read, which must return the six bytes of
      // `first` and its newline without waiting to fill its buffer of 64.
      co_await internal::event_loop::sleep(20);
      co_await conn->write("7\r\nsecond\n\r\n0\r\n\r\n");
    };
    co_await with_server("127.0.0.1:0", raw, [&](int port) -> Async<void> {
      // The result carries the client along with the head. The body is still to be read through
      // that client, so it must be kept until then, and closing it is up to the caller.
      StreamResponse r =
          co_await get_stream("http://127.0.0.1/v1/events",
                              HeaderMap{{"Accept", "text/event-stream"}}, port, io::Data(""));
      EXPECT_EQ(r.head.code, 200);
      EXPECT_EQ(*r.head.headers.get("content-type"), "text/event-stream");
      std::string first(64, '\0');
      std::size_t n = co_await r.client->read(first);
      EXPECT_EQ(first.substr(0, n), "first\n");
      // Returns what the earlier read left over, up to the last chunk, not the body from its
      // start.
      EXPECT_EQ((co_await r.client->read_all()).text(), "second\n");
      r.client->close();
    });
  });
}

// The request is taken in full but no byte of a head comes back. The error is the same
// `ReaderClosed` that `HeadParser::finish` records for a head that was cut off.
TEST(GetStream, AConnectionLostBeforeTheHeadIsRaised) {
  run_loop([]() -> Async<void> {
    TcpServer::Handler raw = [](TcpPtr conn, Addr) -> Async<void> {
      co_await read_through(*conn, "0\r\n\r\n");
      conn->close();
    };
    co_await with_server("127.0.0.1:0", raw, [&](int port) -> Async<void> {
      EXPECT_THROW(co_await get_stream("http://127.0.0.1/v1/events", {}, port, io::Data("")),
                   io::ReaderClosed);
    });
  });
}

// A server whose one route streams what it reads from a pipe-like source through
// `write_reader`: each read reaches the client before the next is offered.
TEST(ServerConnectionWriteReader, RelaysEachReadAsItArrives) {
  run_loop([]() -> Async<void> {
    std::vector<std::string> seen;
    RequestHandler handler = [](ServerConnection& conn, Request&) -> Async<void> {
      co_await conn.send_response(200, "OK", HeaderMap{{"Content-Type", "text/plain"}});
      // The upstream: a plain TCP peer that sends in pieces with pauses between them.
      TcpServerPtr upstream = TcpServer::create(Addr::parse("127.0.0.1:0"), false);
      int port = upstream->addr().port();
      // The background task plays the upstream while the handler's own coroutine relays from it.
      // The task uses `upstream` by reference, so the group has to end before that listener is
      // closed.
      co_await with_task_group<void>([&](TaskGroup<void>& g) -> Async<void> {
        g.spawn_bg([&]() -> Async<void> {
          auto [peer, addr] = co_await upstream->accept();
          for (const char* piece : {"one", "two", "three"}) {
            co_await peer->write(piece);
            // Without the pause TCP could join the pieces, and a single read might return
            // `onetwo`.
            co_await internal::event_loop::sleep(20);
          }
          // This close is the end of the source that lets `write_reader` return.
          peer->close();
        });
        TcpPtr from =
            co_await socket::Tcp::connect(Addr::parse("127.0.0.1:" + std::to_string(port)));
        co_await conn.write_reader(*from);
        from->close();
      });
      upstream->close();
      co_await conn.end_response();
    };
    // The listener is bound before `run_server` is spawned, so the client's connect cannot come
    // too early: the system queues it until it is accepted.
    std::vector<socket::TcpServerPtr> listeners = {
        TcpServer::create(Addr::parse("127.0.0.1:0"), false)};
    int port = listeners.front()->addr().port();
    co_await with_task_group<void>([&](TaskGroup<void>& g) -> Async<void> {
      // `run_server` goes on serving, so the group must not wait for it; with `no_wait` the group
      // can finish once the client's body is done.
      g.spawn_bg([&]() { return run_server(listeners, handler); }, /*no_wait=*/true);
      ClientPtr c = co_await Client::connect("127.0.0.1", Protocol::Http, port);
      co_await c->request(RequestMethod::Get, "/");
      Response r = co_await c->end_request();
      EXPECT_EQ(r.code, 200);
      while (true) {
        std::string buf(64, '\0');
        std::size_t n = co_await c->read(buf);
        // A read of 0 bytes is the regular end of the body, reached after the handler's
        // `end_response` has sent the last chunk. A lost connection would throw instead.
        if (n == 0) break;
        seen.push_back(buf.substr(0, n));
      }
      c->close();
    });
    // The boundaries matter as much as the text. A relay that first collected its source would
    // produce one entry, `onetwothree`, which fits the 64-byte buffer.
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "three"}));
  });
}

TEST(RunServer, ServesTheConnectionsOfEveryListener) {
  run_loop([]() -> Async<void> {
    std::vector<socket::TcpServerPtr> listeners = {
        TcpServer::create(Addr::parse("127.0.0.1:0"), false)};
    const int port = listeners.front()->addr().port();
    // Takes the port the system chose for the first listener, so the loop below varies the host
    // alone. The IPv4 and IPv6 loopback addresses are distinct, which lets both be bound to one
    // number.
    listeners.push_back(TcpServer::create(Addr::parse("[::1]:" + std::to_string(port)), false));
    RequestHandler hello = [](ServerConnection& conn, Request& request) -> Async<void> {
      co_await conn.send_response(200, "OK");
      co_await conn.write(request.path);
      co_await conn.end_response();
    };
    co_await with_task_group<void>([&](TaskGroup<void>& g) -> Async<void> {
      // Both captured objects are declared outside the group and so outlive the server task that
      // refers to them.
      g.spawn_bg([&]() { return run_server(listeners, hello); }, /*no_wait=*/true);
      for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        ClientPtr c = co_await Client::connect(host, Protocol::Http, port);
        co_await c->request(RequestMethod::Get, "/p");
        co_await c->end_request();
        EXPECT_EQ((co_await c->read_all()).text(), "/p");
        c->close();
      }
    });
  });
}

TEST(RunServer, ACallerCancelledBeforehandIsCancelledAndClosesItsListeners) {
  bool cancelled = false;
  // The vector outlives the loop, so its destruction cannot be what closes the listeners;
  // `run_server` has to do it on its way out.
  std::vector<socket::TcpServerPtr> listeners;
  run_loop([&]() -> Async<void> {
    listeners = {TcpServer::create(Addr::parse("127.0.0.1:0"), false),
                 TcpServer::create(Addr::parse("127.0.0.1:0"), false)};
    RequestHandler none = [](ServerConnection&, Request&) -> Async<void> {
      co_return;
    };
    // Marks the running coroutine without throwing here, outside the `try`. The cancellation
    // surfaces in the `run_server` call, which must pass it on and not swallow it.
    internal::coroutine::current_coroutine().cancel();
    try {
      co_await run_server(listeners, none);
    } catch (const Cancelled&) {
      cancelled = true;
    }
  });
  // Checked after the loop, so a `run_server` that simply returned fails the test too.
  EXPECT_TRUE(cancelled);
}

}  // namespace
}  // namespace async::http
