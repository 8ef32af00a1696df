/*
 * Exercises the TLS client over loopback TCP against a server process that answers each line with
 * its characters reversed, and covers a connection reset with a small server of its own. The
 * certificates and the server process are made once and shared by the `TlsTest` cases, each of
 * which opens its own connection through `open`. The remaining cases need no peer: they drive an
 * `Endpoint` by hand, compare error texts and load the library by name.
 */
#include "async/tls/tls.h"

#include <dlfcn.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "async/io/test_streams.h"
#include "async/os_error/os_error.h"
#include "async/socket/tcp.h"
#include "async/socket/tcp_server.h"
#include "async/task_group.h"
#include "async/tls/errors.h"
#include "testing/runtime/loop_check.h"
#include "testing/tls/certificates.h"

namespace async::tls {
namespace {

using socket::Addr;
using socket::Tcp;
using socket::TcpPtr;
using tavik_testing::run_loop;

class TlsTest : public ::testing::Test {
 protected:
  // Must run before anything in the process makes the client context: that context is made once
  // and kept, so a trust store named later would not reach it.
  static void SetUpTestSuite() {
    certs_ = new tavik_testing::TestCertificates();
    // The client context reads the trust store when it is made, on first use.
    setenv("SSL_CERT_FILE", certs_->ca_file().c_str(), 1);
    server_ = new tavik_testing::TlsServerProcess(certs_->cert_file(), certs_->key_file());
  }
  static void TearDownTestSuite() {
    // The server goes first, since it was started with files that `certs_` provides.
    delete server_;
    delete certs_;
  }

  static Async<std::pair<TcpPtr, TlsPtr>> open(std::string name, bool verify = true) {
    TcpPtr tcp = co_await Tcp::connect(Addr::parse("127.0.0.1:" + std::to_string(server_->port())));
    try {
      TlsPtr tls = co_await Tls::client(tcp, verify, name, true);
      co_return std::make_pair(tcp, tls);
    } catch (...) {
      tcp->close();
      throw;
    }
  }

  static tavik_testing::TestCertificates* certs_;
  static tavik_testing::TlsServerProcess* server_;
};

tavik_testing::TestCertificates* TlsTest::certs_ = nullptr;
tavik_testing::TlsServerProcess* TlsTest::server_ = nullptr;

std::string reversed(std::string s) {
  return std::string(s.rbegin(), s.rend());
}

TEST_F(TlsTest, HandshakeAndALine) {
  run_loop([]() -> Async<void> {
    auto [tcp, tls] = co_await open("localhost");
    co_await tls->write("hello\n");
    std::optional<std::string> line = co_await tls->read_until("\n");
    // The newline is not part of the reply: `read_until` drops the delimiter, and the server
    // reverses only the text before it.
    EXPECT_EQ(line, "olleh");
    tls->close();
    tcp->close();
  });
}

TEST_F(TlsTest, DroppedConnectionStopsItsPumps) {
  run_loop([]() -> Async<void> {
    long before = internal::coroutine::live_coroutines();
    auto [tcp, tls] = co_await open("localhost");
    co_await tls->write("hello\n");
    EXPECT_EQ(co_await tls->read_until("\n"), "olleh");
    // The two extra coroutines are the pumps, one for each direction.
    EXPECT_EQ(internal::coroutine::live_coroutines(), before + 2);
    // Drops the last reference, so the destructor does the closing.
    tls.reset();
    // The cancelled pumps unwind at their next turn.
    co_await internal::coroutine::pause();
    EXPECT_EQ(internal::coroutine::live_coroutines(), before);
    tcp->close();
  });
}

TEST_F(TlsTest, BodiesLargerThanTheRingsInBothDirections) {
  run_loop([]() -> Async<void> {
    auto [tcp, tls_binding] = co_await open("localhost");
    // A plain variable for the lambdas below to capture by reference, in place of the structured
    // binding.
    TlsPtr tls = tls_binding;
    constexpr int kLines = 300;
    auto line_of = [](int i) {
      return std::to_string(i) + ":" + std::string(900 + i % 100, static_cast<char>('a' + i % 26));
    };
    co_await with_task_group<void>([&](TaskGroup<void>& g) -> Async<void> {
      // The write runs beside the reads: if nobody read until it ended, the replies could fill the
      // buffers on the way and stall both sides.
      g.spawn_bg([&]() -> Async<void> {
        std::string all;
        for (int i = 0; i < kLines; ++i) all += line_of(i) + "\n";
        co_await tls->write(all);  // one write of ~300 KB through the 1500-byte ring
      });
      for (int i = 0; i < kLines; ++i) {
        std::optional<std::string> got = co_await tls->read_until("\n");
        if (got != reversed(line_of(i))) {
          ADD_FAILURE() << "line " << i;
          break;
        }
      }
    });
    tls->close();
    tcp->close();
  });
}

TEST_F(TlsTest, WrongHostNameIsRejectedAndLeavesNoStaleError) {
  run_loop([]() -> Async<void> {
    try {
      co_await open("wrong.example");
      ADD_FAILURE() << "handshake passed";
    } catch (const OpenSSLError& e) {
      EXPECT_NE(e.message().find("certificate verify failed"), std::string::npos) << e.message();
    }
    auto [tcp, tls] = co_await open("localhost");
    // Leave entries in this thread's error queue, as a failed call elsewhere in the process
    // would: a healthy connection must still work.
    void* ssl_lib = dlopen("libssl.so.3", RTLD_LAZY);
    // This function is not in the bound table, so it is looked up by hand. The library is already
    // loaded, and the handle leads to the same copy and thus to the same error queue.
    auto use_cert = reinterpret_cast<int (*)(openssl::SSL_CTX*, const char*, int)>(
        dlsym(ssl_lib, "SSL_CTX_use_certificate_file"));
    openssl::SSL_CTX* scratch = openssl::fn().SSL_CTX_new(openssl::fn().TLS_client_method());
    EXPECT_EQ(use_cert(scratch, "/nonexistent/cert.pem", 1), 0);
    openssl::fn().SSL_CTX_free(scratch);
    // Keeps the error's text so that a failure is reported with it and both connections are still
    // closed below.
    std::string failure;
    try {
      co_await tls->write("abc\n");
      EXPECT_EQ(co_await tls->read_until("\n"), "cba");
    } catch (const core::Error& e) {
      failure = e.to_string();
    }
    EXPECT_EQ(failure, "");
    tls->close();
    tcp->close();
    // Without verification the name does not matter.
    auto [tcp2, tls2] = co_await open("wrong.example", /*verify=*/false);
    tls2->close();
    tcp2->close();
  });
}

TEST_F(TlsTest, CloseWhileAReadWaitsCancelsIt) {
  run_loop([]() -> Async<void> {
    auto [tcp, tls_binding] = co_await open("localhost");
    TlsPtr tls = tls_binding;
    bool cancelled = false;
    co_await with_task_group<void>([&](TaskGroup<void>& g) -> Async<void> {
      g.spawn_bg([&]() -> Async<void> {
        try {
          co_await tls->read_until("\n");
        } catch (const Cancelled&) {
          cancelled = true;
        }
      });
      // Nothing was sent, so the server has no line to answer and the read stays parked; the sleep
      // lets it get that far before the close.
      co_await internal::event_loop::sleep(20);
      tls->close();
    });
    EXPECT_TRUE(cancelled);
    tcp->close();
  });
}

TEST(Tls, ResetSurfacesAsTheStreamError) {
  run_loop([]() -> Async<void> {
    auto server = socket::TcpServer::create(Addr::parse("127.0.0.1:0"), true);
    // Port 0 lets the system pick a free port, which is read back for the client.
    int port = server->addr().port();
    // Takes the client's first bytes, then resets the connection.
    socket::TcpServer::Handler reset = [](TcpPtr conn, Addr) -> Async<void> {
      std::string buf(100, '\0');
      // Waiting for the client's first bytes puts the reset in the middle of the handshake, not
      // before it.
      co_await conn->read(buf);
      // Lingering switched on with a time of zero makes closing the socket send a reset instead of
      // an orderly end.
      linger hard{1, 0};
      setsockopt(conn->fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    };
    co_await with_task_group<void>([&](TaskGroup<void>& g) -> Async<void> {
      g.spawn_bg([&]() -> Async<void> { co_await server->run_forever(reset, true); }, true);
      TcpPtr tcp = co_await Tcp::connect(Addr::parse("127.0.0.1:" + std::to_string(port)));
      try {
        TlsPtr tls = co_await Tls::client(tcp, true, std::string("localhost"), true);
        ADD_FAILURE() << "handshake passed";
        tls->close();
      } catch (const OSError& e) {
        // The error met by the read pump comes out of the handshake unchanged, still naming the
        // TCP read, and is not turned into an `OpenSSLError`.
        EXPECT_EQ(e.errnum(), ECONNRESET);
        EXPECT_EQ(e.context(), "@socket.Tcp::read()");
      }
      tcp->close();
    });
  });
}

TEST(Endpoint, BytesStoredBeforeTheEndAreStillHandedOut) {
  // The peer's last record and its end arrive together; the ring must not drop the record.
  auto reader = std::make_shared<io::test::ScriptReader>(std::vector<std::string>{"last record"});
  EndpointPtr e = Endpoint::new_read(reader);
  // Runs the ready coroutines by hand, without an event loop. The scripted reader never waits for
  // I/O, so the pump gets through both the record and the end in this one call.
  internal::coroutine::reschedule();
  ASSERT_EQ(e->state(), Endpoint::State::Closed);
  char out[64];
  int n = e->try_read(out, sizeof out);
  ASSERT_EQ(n, 11);
  EXPECT_EQ(std::string(out, 11), "last record");
  // With the 11 bytes gone the result is -1, and `may_retry` tells this final end from a ring that
  // is only empty for now.
  EXPECT_EQ(e->try_read(out, sizeof out), -1);
  EXPECT_FALSE(e->may_retry());
  e->close();
  internal::coroutine::reschedule();
}

TEST(Tls, ErrorTexts) {
  EXPECT_EQ(OpenSSLError("a\"b").to_string(), "OpenSSLError(\"a\\\"b\")");
  EXPECT_EQ(ConnectionClosed().to_string(), "ConnectionClosed");
}

TEST(OpenSsl, LoadCodes) {
  // A table of its own, so the failed loads below leave the functions behind `fn()` alone.
  openssl::Functions f{};
  const char* none[] = {"libdoes-not-exist.so.9"};
  openssl::LoadResult r = openssl::load_library(none, 1, f);
  EXPECT_EQ(r.code, 1);
  char buf[64];
  EXPECT_STREQ(openssl::load_failure_line(r, buf, sizeof buf), "failed to load OpenSSL");
  // libcrypto alone has a version but not the libssl functions.
  const char* crypto[] = {"libcrypto.so.3"};
  EXPECT_EQ(openssl::load_library(crypto, 1, f).code, 4);
  // Built by hand, so no old library has to be installed: code 3 with version 1.1.0, just under
  // the minimum of 1.1.1.
  openssl::LoadResult old{3, 1, 1, 0};
  EXPECT_STREQ(openssl::load_failure_line(old, buf, sizeof buf),
               "unsupported OpenSSL version 1.1.0");
  const char* ssl[] = {"libssl.so.3"};
  EXPECT_EQ(openssl::load_library(ssl, 1, f).code, 0);
}

}  // namespace
}  // namespace async::tls
