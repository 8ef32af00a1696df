#include "async/socket/tcp.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "async/internal/event_loop/event_loop.h"
#include "async/internal/io_handle/io_handle.h"
#include "async/os_error/os_error.h"
#include "async/socket/tcp_server.h"
#include "async/task_group.h"
#include "async/with_timeout.h"
#include "testing/errors/async_error_text.h"
#include "testing/runtime/loop_check.h"

namespace async::socket {
namespace {

namespace el = internal::event_loop;
using tavik_testing::async_error_text_of;
using tavik_testing::error_text_of;
using tavik_testing::run_loop;

Async<std::string> read_some(io::Reader& r) {
  std::string buf(100, '\0');
  std::size_t n = co_await r.read(buf);
  buf.resize(n);
  co_return buf;
}

// Echoes one message per connection with a prefix naming the peer's family.
Async<void> echo(TcpPtr conn, Addr peer) {
  std::string got = co_await read_some(*conn);
  co_await conn->write(std::to_string(peer.family()) + ":" + got);
}

// Runs the server's loop in a group beside `client`, then stops it by cancelling the group.
template <class F>
Async<void> with_server(TcpServerPtr server, TcpServer::Handler handler, F client,
                        bool allow_failure = true, std::optional<int> max = std::nullopt) {
  co_await with_task_group<void>([&](TaskGroup<void>& g) -> Async<void> {
    g.spawn_bg([&]() -> Async<void> { co_await server->run_forever(handler, allow_failure, max); },
               /*no_wait=*/true);
    co_await client();
  });
}

TEST(Tcp, DualStackServerTakesBothFamilies) {
  run_loop([]() -> Async<void> {
    TcpServerPtr server = TcpServer::create(Addr::parse("[::]:0"), /*dual_stack=*/true);
    std::uint16_t port = server->addr().port();
    EXPECT_NE(port, 0);
    co_await with_server(server, echo, [&]() -> Async<void> {
      for (std::string host : {"127.0.0.1", "[::1]"}) {
        TcpPtr c = co_await Tcp::connect(Addr::parse(host + ":" + std::to_string(port)));
        co_await c->write("hi " + host);
        // The server sees both in the IPv6 form.
        EXPECT_EQ(co_await read_some(*c), "6:hi " + host);
        c->close();
      }
    });
  });
}

TEST(Tcp, SingleStackServers) {
  run_loop([]() -> Async<void> {
    TcpServerPtr v6 = TcpServer::create(Addr::parse("[::]:0"), /*dual_stack=*/false);
    std::uint16_t port = v6->addr().port();
    EXPECT_EQ(co_await async_error_text_of([&]() -> Async<void> {
                TcpPtr c = co_await Tcp::connect(Addr::parse("127.0.0.1:" + std::to_string(port)));
                c->close();
              }),
              "OSError(\"@socket.Tcp::connect(): Connection refused\")");
    v6->close();
    TcpServerPtr v4 = TcpServer::create(Addr::parse("127.0.0.1:0"), true);
    std::uint16_t port4 = v4->addr().port();
    co_await with_server(v4, echo, [&]() -> Async<void> {
      TcpPtr c = co_await Tcp::connect_to_host("127.0.0.1", port4);
      co_await c->write("x");
      EXPECT_EQ(co_await read_some(*c), "4:x");
      c->close();
    });
  });
}

TEST(Tcp, DroppedConnectionClosesItself) {
  run_loop([]() -> Async<void> {
    TcpServerPtr server = TcpServer::create(Addr::parse("127.0.0.1:0"), true);
    int port = server->addr().port();
    std::string seen;
    TcpServer::Handler until_end = [&](TcpPtr conn, Addr) -> Async<void> {
      std::string got;
      for (std::string part = co_await read_some(*conn); !part.empty();
           part = co_await read_some(*conn)) {
        got += part;
      }
      seen = got + "|end";
    };
    co_await with_server(server, until_end, [&]() -> Async<void> {
      TcpPtr c = co_await Tcp::connect(Addr::parse("127.0.0.1:" + std::to_string(port)));
      co_await c->write("bye");
      c.reset();
      // The server sees the end only if dropping the connection closed it.
      co_await with_timeout(10'000, [&]() -> Async<void> {
        while (seen.empty()) co_await el::sleep(1);
      });
    });
    EXPECT_EQ(seen, "bye|end");
  });
}

TEST(Tcp, PortInUseLeavesNoDescriptor) {
  run_loop([]() -> Async<void> {
    TcpServerPtr first = TcpServer::create(Addr::parse("127.0.0.1:0"), true);
    std::string again = "127.0.0.1:" + std::to_string(first->addr().port());
    EXPECT_EQ(error_text_of([&] { TcpServer::create(Addr::parse(again), true); }),
              "OSError(\"@socket.TcpServer::new(): Address already in use\")");
    first->close();
    co_return;
  });
}

TEST(Tcp, APortWhoseClosedConnectionsLingerCanBeListenedOnAgain) {
  run_loop([]() -> Async<void> {
    TcpServerPtr server = TcpServer::create(Addr::parse("127.0.0.1:0"), true);
    const std::string again = "127.0.0.1:" + std::to_string(server->addr().port());
    TcpPtr client = co_await Tcp::connect(Addr::parse(again));
    auto [served, peer] = co_await server->accept();
    // The serving side closes first, so its end of the connection stays in TIME_WAIT.
    served->close();
    EXPECT_EQ(co_await read_some(*client), "");
    client->close();
    server->close();
    TcpServerPtr restarted = TcpServer::create(Addr::parse(again), true);
    restarted->close();
  });
}

TEST(Tcp, ConnectToHostResolvesAndReportsFailures) {
  run_loop([]() -> Async<void> {
    TcpServerPtr server = TcpServer::create(Addr::parse("[::]:0"), true);
    int port = server->addr().port();
    co_await with_server(server, echo, [&]() -> Async<void> {
      TcpPtr c = co_await Tcp::connect_to_host("localhost", port);
      co_await c->write("name");
      EXPECT_EQ(co_await read_some(*c), "6:name");
      c->close();
      TcpPtr v4 = co_await Tcp::connect_to_host("localhost", port, IpPreference::V4Only);
      EXPECT_EQ(v4->family(), 4);
      v4->close();
    });
    // The resolver's own message, whatever it is.
    const std::string unresolved = co_await async_error_text_of(
        [] { return Tcp::connect_to_host("no-such-host.invalid", 80); });
    EXPECT_EQ(unresolved.rfind("ResolveHostnameError(\"", 0), 0u) << unresolved;
    EXPECT_NE(unresolved, "ResolveHostnameError(\"\")");
    EXPECT_EQ(co_await async_error_text_of(
                  [] { return Tcp::connect_to_host("127.0.0.1", 80, IpPreference::V6Only); }),
              "ResolveHostnameError(\"No available IPv6 address\")");
    // Nothing listens on the closed server's port now.
    EXPECT_EQ(co_await async_error_text_of([&] { return Tcp::connect_to_host("127.0.0.1", port); }),
              "OSError(\"@socket.Tcp::connect(): Connection refused\")");
  });
}

TEST(Tcp, HandlerFailures) {
  // Allowed: a failing handler ends only its connection, which is closed.
  run_loop([]() -> Async<void> {
    TcpServerPtr server = TcpServer::create(Addr::parse("127.0.0.1:0"), true);
    int port = server->addr().port();
    TcpServer::Handler failing = [](TcpPtr conn, Addr) -> Async<void> {
      std::string got = co_await read_some(*conn);
      if (got == "fail") throw core::Failure("handler");
      co_await conn->write("ok");
    };
    co_await with_server(server, failing, [&]() -> Async<void> {
      TcpPtr a = co_await Tcp::connect_to_host("127.0.0.1", port);
      co_await a->write("fail");
      EXPECT_EQ(co_await read_some(*a), "");  // closed by the loop
      a->close();
      TcpPtr b = co_await Tcp::connect_to_host("127.0.0.1", port);
      co_await b->write("fine");
      EXPECT_EQ(co_await read_some(*b), "ok");
      b->close();
    });
  });
  // Not allowed: the loop stops, the error reaches the caller.
  run_loop([]() -> Async<void> {
    TcpServerPtr server = TcpServer::create(Addr::parse("127.0.0.1:0"), true);
    int port = server->addr().port();
    std::string error;
    co_await with_task_group<void>([&](TaskGroup<void>& g) -> Async<void> {
      g.spawn_bg([&]() -> Async<void> {
        error = co_await async_error_text_of([&] {
          return server->run_forever(
              [](TcpPtr, Addr) -> Async<void> { throw core::Failure("stop"); }, false);
        });
      });
      TcpPtr c = co_await Tcp::connect_to_host("127.0.0.1", port);
      EXPECT_EQ(co_await read_some(*c), "");
      c->close();
    });
    EXPECT_EQ(error, "Failure(\"stop\")");
  });
}

TEST(Tcp, ClosingTheServerEndsItsLoopWithAnError) {
  run_loop([]() -> Async<void> {
    TcpServerPtr server = TcpServer::create(Addr::parse("127.0.0.1:0"), true);
    std::string error;
    co_await with_task_group<void>([&](TaskGroup<void>& g) -> Async<void> {
      g.spawn_bg([&]() -> Async<void> {
        error = co_await async_error_text_of([&] {
          return server->run_forever([](TcpPtr, Addr) -> Async<void> { co_return; }, true);
        });
      });
      // Closed while its loop waits in accept (a few turns let the loop get there).
      for (int i = 0; i < 4; ++i) co_await internal::coroutine::pause();
      server->close();
    });
    EXPECT_NE(error.find("Bad file descriptor"), std::string::npos) << error;
  });
}

TEST(Tcp, MaxConnectionsHoldsTheNextHandler) {
  run_loop([]() -> Async<void> {
    TcpServerPtr server = TcpServer::create(Addr::parse("127.0.0.1:0"), true);
    int port = server->addr().port();
    int started = 0;
    TcpServer::Handler counting = [&](TcpPtr conn, Addr peer) -> Async<void> {
      ++started;
      co_await echo(conn, peer);
    };
    co_await with_server(
        server, counting,
        [&]() -> Async<void> {
          TcpPtr a = co_await Tcp::connect_to_host("127.0.0.1", port);
          TcpPtr b = co_await Tcp::connect_to_host("127.0.0.1", port);
          co_await el::sleep(20);
          EXPECT_EQ(started, 1);
          co_await a->write("a");
          EXPECT_EQ(co_await read_some(*a), "4:a");
          co_await b->write("b");
          EXPECT_EQ(co_await read_some(*b), "4:b");
          EXPECT_EQ(started, 2);
          a->close();
          b->close();
        },
        true, 1);
  });
}

TEST(Tcp, ConnectionWaitingForAPermitIsClosedWhenTheLoopStops) {
  run_loop([]() -> Async<void> {
    std::size_t at_start = tavik_testing::open_fds().size();
    TcpServerPtr server = TcpServer::create(Addr::parse("127.0.0.1:0"), true);
    int port = server->addr().port();
    TcpServer::Handler holding = [](TcpPtr conn, Addr) -> Async<void> {
      co_await read_some(*conn);
    };
    TcpPtr a;
    TcpPtr b;
    co_await with_server(
        server, holding,
        [&]() -> Async<void> {
          a = co_await Tcp::connect_to_host("127.0.0.1", port);
          std::size_t before = tavik_testing::open_fds().size();
          b = co_await Tcp::connect_to_host("127.0.0.1", port);
          // b's own descriptor, then the server's end of it once the loop has accepted it and
          // waits for the permit that a holds.
          while (tavik_testing::open_fds().size() < before + 2) co_await el::sleep(1);
        },
        true, 1);
    // The loop has stopped: of the connections only the client ends are left, so the one it
    // accepted but never handed out is closed.
    EXPECT_EQ(tavik_testing::open_fds().size(), at_start + 2);
    if (tavik_testing::open_fds().size() == at_start + 2) EXPECT_EQ(co_await read_some(*b), "");
    a->close();
    b->close();
  });
}

TEST(Tcp, CancelledConnectClosesEveryAttempt) {
  run_loop([]() -> Async<void> {
    // A listener that is never accepted from, with a backlog of one that a first connection
    // fills: the kernel then drops further handshakes, so attempts hang until cancelled.
    int fd = make_tcp_socket(4, "test");
    Addr any = Addr::parse("127.0.0.1:0");
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(any.bytes().data()),
                     static_cast<socklen_t>(any.bytes().size())),
              0);
    EXPECT_EQ(::listen(fd, 0), 0);
    int port = getsockname(fd, 4).port();
    std::vector<TcpPtr> fillers;
    EXPECT_EQ(co_await async_error_text_of([&] {
                return with_timeout(300, [&]() -> Async<void> {
                  while (true) fillers.push_back(co_await Tcp::connect_to_host("127.0.0.1", port));
                });
              }),
              "TimeoutError");
    EXPECT_GE(fillers.size(), 1u);
    for (const TcpPtr& f : fillers) f->close();
    ::close(fd);
    // The loop check of run_loop finds no descriptor of a cancelled attempt left open.
  });
}

TEST(Tcp, AcceptRetriesWhenDescriptorsRunOut) {
  run_loop([]() -> Async<void> {
    TcpServerPtr server = TcpServer::create(Addr::parse("127.0.0.1:0"), true);
    Addr to = Addr::parse("127.0.0.1:" + std::to_string(server->addr().port()));
    co_await with_server(server, echo, [&]() -> Async<void> {
      // One connection first, so that every path of the loop has run once: the sanitizers'
      // first checks of a type need a descriptor of their own.
      TcpPtr first = co_await Tcp::connect(to);
      co_await first->write("first");
      EXPECT_EQ(co_await read_some(*first), "4:first");
      first->close();
      // Likewise the checks of the error the loop will catch.
      OSError probe(EMFILE, "probe");
      const OSError& probe_ref = probe;
      EXPECT_EQ(probe_ref.errnum(), EMFILE);
      int fd = make_tcp_socket(4, "test");
      el::IOHandlePtr handle = el::IOHandle::from_fd(fd, el::FileKind::Socket);
      // Fill the descriptor table so that the server's accept fails with EMFILE.
      rlimit old;
      getrlimit(RLIMIT_NOFILE, &old);
      rlimit low = old;
      low.rlim_cur = 256;
      setrlimit(RLIMIT_NOFILE, &low);
      std::vector<int> spare;
      while (true) {
        int d = ::dup(0);
        if (d < 0) break;
        spare.push_back(d);
      }
      co_await internal::io_handle::connect(*handle, to.bytes(), "test");
      co_await el::sleep(50);  // the server meets EMFILE meanwhile and backs off
      for (int d : spare) ::close(d);
      setrlimit(RLIMIT_NOFILE, &old);
      Tcp c(4, handle);
      co_await c.write("late");
      EXPECT_EQ(co_await read_some(c), "4:late");
      c.close();
    });
  });
}

}  // namespace
}  // namespace async::socket
