/*
 * Runs the HTTP client and the server side of a connection over loopback sockets and compares
 * exact wire bytes or parsed results. Test bodies are coroutines inside `run_loop`; `with_server`
 * pairs a connection handler with a client body and hands that body the port. Some handlers play
 * the peer by hand with `read_through` and literal responses, others go through
 * `ServerConnection`. An exchange goes in order: connect, request head, optional body writes,
 * `end_request` for the response head, then body reads. Two death tests write a body before its
 * head, and the HTTPS tests share one certificate set and one server process.
 */
#include "async/http/client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "async/http/server_connection.h"
#include "async/http/test_server.h"
#include "async/io/reader_closed.h"
#include "async/socket/tcp_server.h"
#include "async/task_group.h"
#include "async/tls/errors.h"
#include "testing/runtime/loop_check.h"
#include "testing/tls/certificates.h"

namespace async::http {
namespace {

using socket::Addr;
using socket::Tcp;
using socket::TcpPtr;
using socket::TcpServer;
using socket::TcpServerPtr;
using tavik_testing::run_loop;
using test::read_through;
using test::serving;
using test::with_server;

TEST(Client, PostHeadAndBodyAreByteExact) {
  run_loop([]() -> Async<void> {
    // Both strings live outside the lambdas because the final comparison runs after the server
    // scope has ended.
    std::string received;
    std::string host;
    TcpServer::Handler raw = [&](TcpPtr conn, Addr) -> Async<void> {
      // The request body is chunked, so the zero-size chunk marks its end. Answering sooner could
      // leave `received` without its tail.
      received = co_await read_through(*conn, "0\r\n\r\n");
      co_await conn->write("HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok");
    };
    // Port 0 lets the system pick a free port, which arrives here as `port`.
    co_await with_server("127.0.0.1:0", raw, [&](int port) -> Async<void> {
      HeaderMap headers{{"Accept", "application/json"}, {"Connection", "close"}};
      ClientPtr c = co_await Client::connect("127.0.0.1", headers, Protocol::Http, port);
      host = "127.0.0.1:" + std::to_string(port);
      // `connect` edits the caller's map: the Host entry is added behind the two given ones. It
      // carries the port because the one picked by the system is not the 80 that plain HTTP
      // implies.
      EXPECT_EQ(
          headers,
          (HeaderMap{{"Accept", "application/json"}, {"Connection", "close"}, {"Host", host}}));
      Response r = co_await c->post("/v1/x", io::Data("0123456789"), HeaderMap{{"X-Req", "1"}});
      EXPECT_EQ(r.code, 201);
      EXPECT_EQ(r.reason, "Created");
      EXPECT_EQ((co_await c->read_all()).text(), "ok");
      c->close();
    });
    // The connection's headers come first, then those of this one request, then the framing. The
    // ten body bytes travel as one chunk whose size is in hexadecimal, hence `a`.
    EXPECT_EQ(received,
              "POST /v1/x HTTP/1.1\r\nAccept: application/json\r\nConnection: close\r\n"
              "Host: " +
                  host +
                  "\r\nX-Req: 1\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "a\r\n0123456789\r\n0\r\n\r\n");
  });
}

// A port is named when it differs from the default of the scheme in use: 443 vanishes under Https
// but stays under Http. An IPv6 host is bracketed even when no port follows, since its own colons
// would otherwise run into the port's.
TEST(Client, HostHeaderNamesThePortAndBracketsIpv6) {
  struct Case {
    int line;
    std::string host;
    Protocol protocol;
    std::optional<int> port;
    std::string want;
  };
  const Case cases[] = {
      {__LINE__, "api.example.com", Protocol::Https, std::nullopt, "api.example.com"},
      {__LINE__, "api.example.com", Protocol::Https, 443, "api.example.com"},
      {__LINE__, "api.example.com", Protocol::Http, 443, "api.example.com:443"},
      {__LINE__, "127.0.0.1", Protocol::Http, 8080, "127.0.0.1:8080"},
      {__LINE__, "::1", Protocol::Http, 80, "[::1]"},
      {__LINE__, "::1", Protocol::Https, 8443, "[::1]:8443"},
  };
  for (const Case& c : cases) {
    // Adds the row's own source line to a failure message, as the assertion is shared by the whole
    // table.
    SCOPED_TRACE(c.line);
    EXPECT_EQ(host_header(c.host, c.protocol, c.port), c.want);
  }
}

// An existing `Host` entry is overwritten in its slot, not removed and appended. The match is on
// exact spelling, so `host` counts as another entry and survives with its value.
TEST(Client, HostEntryKeepsItsPlace) {
  run_loop([]() -> Async<void> {
    // Returning at once is enough here: the test sends no request and looks at nothing but the map
    // that `connect` edited.
    TcpServer::Handler idle = [](TcpPtr, Addr) -> Async<void> {
      co_return;
    };
    co_await with_server("[::]:0", idle, [&](int port) -> Async<void> {
      HeaderMap headers{{"Host", "old"}, {"host", "other"}, {"X", "1"}};
      ClientPtr c = co_await Client::connect("localhost", headers, Protocol::Http, port);
      EXPECT_EQ(headers,
                (HeaderMap{
                    {"Host", "localhost:" + std::to_string(port)}, {"host", "other"}, {"X", "1"}}));
      c->close();
    });
  });
}

// Echoes the method, path and body; answers 204 for "/empty".
Async<void> echo_handler(ServerConnection& conn, Request& req) {
  if (req.path == "/empty") {
    co_await conn.send_response(204, "No Content");
    co_await conn.end_response();
    co_return;
  }
  // Leaves the request body unread, so on a kept-alive connection its chunks still stand in front
  // of the next request head.
  if (req.path == "/ignore-body") {
    co_await conn.send_response(200, "OK");
    co_await conn.write("ignored");
    co_await conn.end_response();
    co_return;
  }
  std::string body = (co_await conn.read_all()).text();
  co_await conn.send_response(200, "OK", HeaderMap{{"X-Path", req.path}});
  // `output` gives the method as `Post` or `Get`, not in the capitals used on the wire, and the
  // expected bodies below are spelled that way.
  co_await conn.write(std::string(output(req.method)) + " " + req.path + " " + body);
  co_await conn.end_response();
}

// Four exchanges share one connection, and the first three leave it in a state the next has to
// cope with: a response read in part, a response without a body, and a request body that the
// handler ignored.
TEST(Client, KeepAliveSequenceOnOneConnection) {
  run_loop([]() -> Async<void> {
    co_await with_server("[::]:0", serving(echo_handler), [&](int port) -> Async<void> {
      ClientPtr c = co_await Client::connect("::1", Protocol::Http, port);
      // The first response body is read only in part; the next exchange discards the rest.
      Response a = co_await c->post("/a", io::Data(std::string(5000, 'x')));
      EXPECT_EQ(a.code, 200);
      // The handler sent `X-Path`; the head parser stores names in lower case, hence this
      // spelling.
      EXPECT_EQ(*a.headers.get("x-path"), "/a");
      // `Post /a ` takes eight characters, so ten bytes reach two of the 5000 x's and leave 4998
      // unread.
      std::string part(10, '\0');
      co_await c->read(part);
      EXPECT_EQ(part, "Post /a xx");
      co_await c->request(RequestMethod::Get, "/empty");
      Response b = co_await c->end_request();
      EXPECT_EQ(b.code, 204);
      // The 204 comes without any framing header. `read_all` must know from the status that the
      // body is empty, because waiting for the connection to close would hang on a kept-alive one.
      EXPECT_EQ(b.headers.size(), 0u);
      EXPECT_EQ((co_await c->read_all()).text(), "");
      // A request body the handler never reads is discarded before the next request.
      Response d = co_await c->post("/ignore-body", io::Data(std::string(1000, 'y')));
      EXPECT_EQ((co_await c->read_all()).text(), "ignored");
      // The same exchange that `post` makes in one call, taken apart: the head, a body write, then
      // the end of the body and the wait for the response head.
      co_await c->request(RequestMethod::Put, "/c");
      co_await c->write("body");
      Response e = co_await c->end_request();
      EXPECT_EQ((co_await c->read_all()).text(), "Put /c body");
      c->close();
    });
  });
}

TEST(Client, UnframedAndBodilessResponses) {
  run_loop([]() -> Async<void> {
    TcpServer::Handler raw = [](TcpPtr conn, Addr) -> Async<void> {
      // HEAD and GET requests are sent with chunked framing too, so the last chunk ends either of
      // them.
      co_await read_through(*conn, "0\r\n\r\n");
      // Five bytes are announced and none follow. A client that waited for them would take the
      // start of the next response for this body.
      co_await conn->write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
      co_await read_through(*conn, "0\r\n\r\n");
      co_await conn->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n");
      // The handler returns after this write, which ends the connection and with it the unframed
      // body.
      co_await conn->write("data: 1\n\ndata: 2\n\n");
    };
    co_await with_server("127.0.0.1:0", raw, [&](int port) -> Async<void> {
      ClientPtr c = co_await Client::connect("127.0.0.1", Protocol::Http, port);
      // A response to HEAD has no body, whatever its length says.
      co_await c->request(RequestMethod::Head, "/");
      EXPECT_EQ((co_await c->end_request()).code, 200);
      EXPECT_EQ((co_await c->read_all()).text(), "");
      // Without framing the body lasts until the server closes.
      co_await c->request(RequestMethod::Get, "/v1/events");
      EXPECT_EQ((co_await c->end_request()).code, 200);
      EXPECT_EQ(co_await c->read_until("\n\n"), "data: 1");
      EXPECT_EQ(co_await c->read_until("\n\n"), "data: 2");
      // `read_until` consumes the delimiter without returning it. After the second event nothing
      // is left, and that end is reported as no value, not as an empty string.
      EXPECT_EQ(co_await c->read_until("\n\n"), std::nullopt);
      c->close();
    });
  });
}

// The response is read to its end, so the connection is idle and still open when `c` goes out of
// scope, and the client's destruction alone has to end it.
TEST(Client, DroppedClientClosesItsConnection) {
  run_loop([]() -> Async<void> {
    co_await with_server("127.0.0.1:0", serving(echo_handler), [&](int port) -> Async<void> {
      ClientPtr c = co_await Client::connect("127.0.0.1", Protocol::Http, port);
      co_await c->post("/a", io::Data("x"));
      EXPECT_EQ((co_await c->read_all()).text(), "Post /a x");
      // Dropped without `close`; nothing may be left attached when the loop ends.
    });
  });
}

TEST(ServerConnection, Http10AndBodilessResponsesOnTheWire) {
  run_loop([]() -> Async<void> {
    co_await with_server("127.0.0.1:0", serving(echo_handler), [&](int port) -> Async<void> {
      TcpPtr raw = co_await Tcp::connect(Addr::parse("127.0.0.1:" + std::to_string(port)));
      // No framing header means an empty request body, so the handler's `read_all` returns at once
      // and the echoed text ends in a space.
      co_await raw->write("GET /index.html HTTP/1.0\r\n\r\n");
      // A 1.0 peer knows no chunks: the body is ended by the end of the connection.
      EXPECT_EQ(co_await read_through(*raw, "never"),
                "HTTP/1.1 200 OK\r\nX-Path: /index.html\r\n\r\nGet /index.html ");
      raw->close();
      // A 204 carries neither framing nor chunks.
      raw = co_await Tcp::connect(Addr::parse("127.0.0.1:" + std::to_string(port)));
      co_await raw->write("GET /empty HTTP/1.1\r\n\r\n");
      // Under 1.1 the connection stays open after the response, so the read stops at the blank
      // line instead of waiting for the end as above.
      EXPECT_EQ(co_await read_through(*raw, "\r\n\r\n"), "HTTP/1.1 204 No Content\r\n\r\n");
      raw->close();
    });
  });
}

// Awaiting the call later makes its header map die in between, so the coroutine must own a copy.
// Forty characters exceed the small-string buffers of the common standard libraries, so the value
// sits on the heap, where a stale reference would read freed memory.
TEST(ServerConnection, ResponseHeadersOutliveTheCallThatNamedThem) {
  run_loop([]() -> Async<void> {
    RequestHandler late = [](ServerConnection& conn, Request&) -> Async<void> {
      // The map is a temporary of the call; the head is written only when awaited.
      Async<void> head = conn.send_response(200, "OK", HeaderMap{{"X-Late", std::string(40, 'v')}});
      co_await head;
      co_await conn.end_response();
    };
    co_await with_server("127.0.0.1:0", serving(late), [&](int port) -> Async<void> {
      TcpPtr raw = co_await Tcp::connect(Addr::parse("127.0.0.1:" + std::to_string(port)));
      co_await raw->write("GET / HTTP/1.1\r\n\r\n");
      EXPECT_EQ(co_await read_through(*raw, "0\r\n\r\n"),
                "HTTP/1.1 200 OK\r\nX-Late: " + std::string(40, 'v') +
                    "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
      raw->close();
    });
  });
}

TEST(Client, PeerClosingMidBodyIsAnError) {
  run_loop([]() -> Async<void> {
    TcpServer::Handler short_body = [](TcpPtr conn, Addr) -> Async<void> {
      co_await read_through(*conn, "0\r\n\r\n");
      // Ten bytes are announced, four are sent, and the handler's return then ends the connection.
      co_await conn->write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123");
    };
    co_await with_server("127.0.0.1:0", short_body, [&](int port) -> Async<void> {
      ClientPtr c = co_await Client::connect("127.0.0.1", Protocol::Http, port);
      co_await c->request(RequestMethod::Get, "/");
      co_await c->end_request();
      std::string buf(100, '\0');
      std::size_t got = 0;
      bool closed = false;
      // Reads append at `got`. After `0123` the next read is offered the remaining 96 bytes and
      // has to throw: a return of 0 would keep this loop going.
      try {
        while (true) got += co_await c->read(std::span<char>(buf).subspan(got));
      } catch (const io::ReaderClosed&) {
        closed = true;
      }
      EXPECT_TRUE(closed);
      EXPECT_EQ(buf.substr(0, got), "0123");
      c->close();
    });
  });
}

// GoogleTest evaluates the statement in a child process, so the loop, the server and the client
// are all built inside it. The empty pattern matches any error output, which leaves the abort
// itself as the thing checked.
TEST(ClientDeathTest, BodyWriteBeforeTheRequestHeadAborts) {
  EXPECT_DEATH(run_loop([]() -> Async<void> {
                 TcpServer::Handler idle = [](TcpPtr, Addr) -> Async<void> {
                   co_return;
                 };
                 co_await with_server("127.0.0.1:0", idle, [&](int port) -> Async<void> {
                   ClientPtr c = co_await Client::connect("127.0.0.1", Protocol::Http, port);
                   co_await c->write("no head yet");
                 });
               }),
               "");
}

// Here the process dies in the server's handler, so the client's part is just to connect and set
// that handler off.
TEST(ServerConnectionDeathTest, BodyWriteBeforeTheResponseHeadAborts) {
  EXPECT_DEATH(run_loop([]() -> Async<void> {
                 TcpServer::Handler early = [](TcpPtr conn, Addr) -> Async<void> {
                   ServerConnection sc(conn);
                   co_await sc.write("too early");
                 };
                 co_await with_server("127.0.0.1:0", early, [&](int port) -> Async<void> {
                   TcpPtr raw =
                       co_await Tcp::connect(Addr::parse("127.0.0.1:" + std::to_string(port)));
                   // Waiting on the server keeps the loop running until the handler has reached
                   // its write.
                   co_await read_through(*raw, "never");
                   raw->close();
                 });
               }),
               "");
}

// Certificates and server process are created once for the suite, since starting them for a test
// costs time; the tests read nothing from them but the port.
class HttpsClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A certificate for the name alone, so that the address text is a name it does not hold.
    certs_ = new tavik_testing::TestCertificates({"localhost"});
    // OpenSSL takes its default trusted roots from the file this variable names. It has to be set
    // before a client loads those defaults, or the test authority is unknown and the handshake
    // with `localhost` fails.
    setenv("SSL_CERT_FILE", certs_->ca_file().c_str(), 1);
    server_ = new tavik_testing::TlsServerProcess(certs_->cert_file(), certs_->key_file(),
                                                  tavik_testing::TlsServerProcess::Mode::Www);
  }
  static void TearDownTestSuite() {
    // The process goes first because it was started with files that belong to `certs_`.
    delete server_;
    delete certs_;
  }
  static tavik_testing::TestCertificates* certs_;
  static tavik_testing::TlsServerProcess* server_;
};

tavik_testing::TestCertificates* HttpsClient::certs_ = nullptr;
tavik_testing::TlsServerProcess* HttpsClient::server_ = nullptr;

TEST_F(HttpsClient, DroppedClientStopsItsConnection) {
  int port = server_->port();
  run_loop([port]() -> Async<void> {
    ClientPtr c = co_await Client::connect("localhost", Protocol::Https, port);
    // The response body is left unread, so the client is dropped in the middle of an exchange.
    co_await c->request(RequestMethod::Get, "/");
    EXPECT_EQ((co_await c->end_request()).code, 200);
    // Dropped without `close`: its pumps must not keep the loop alive.
  });
}

// The first connection shows that the certificate chain is accepted. The second uses the same
// server and port under a name the certificate lacks, so its failure comes from the name check,
// inside `connect`.
TEST_F(HttpsClient, VerifiedRequestAndWrongName) {
  int port = server_->port();
  run_loop([port]() -> Async<void> {
    ClientPtr c = co_await Client::connect("localhost", Protocol::Https, port);
    co_await c->request(RequestMethod::Get, "/");
    Response r = co_await c->end_request();
    EXPECT_EQ(r.code, 200);
    c->close();
    try {
      ClientPtr wrong = co_await Client::connect("127.0.0.1", Protocol::Https, port);
      ADD_FAILURE() << "connected";
      wrong->close();
    } catch (const tls::OpenSSLError& e) {
      EXPECT_NE(e.message().find("certificate verify failed"), std::string::npos);
    }
  });
}

}  // namespace
}  // namespace async::http
