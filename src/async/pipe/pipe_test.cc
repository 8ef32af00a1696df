#include "async/pipe/pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/internal/coroutine/coroutine.h"
#include "async/internal/event_loop/event_loop.h"
#include "async/internal/fd_util/file_kind.h"
#include "async/os_error/os_error.h"
#include "testing/runtime/loop_check.h"

namespace async::pipe {
namespace {

using internal::fd_util::FileKind;
using tavik_testing::run_loop;

TEST(PipeTest, EndsAreNonBlockingCloseOnExecPipes) {
  run_loop([&]() -> Async<void> {
    auto [r, w] = pipe();
    for (IOHandle* h : {&r.handle(), &w.handle()}) {
      EXPECT_EQ(h->kind(), FileKind::Pipe);
      EXPECT_TRUE(::fcntl(h->fd(), F_GETFL) & O_NONBLOCK);
      EXPECT_TRUE(::fcntl(h->fd(), F_GETFD) & FD_CLOEXEC);
    }
    r.close();
    w.close();
    co_return;
  });
}

TEST(PipeTest, LinesThenTheEndOfTheStream) {
  std::vector<std::optional<std::string>> got;
  std::string rest;
  run_loop([&]() -> Async<void> {
    auto [r, w] = pipe();
    internal::coroutine::spawn([&w = w]() -> Async<void> {
      co_await w.write("one\ntwo\n");
      co_await internal::event_loop::sleep(1);
      co_await w.write_string("three\nrest");
      w.close();
    });
    for (int i = 0; i < 3; ++i) got.push_back(co_await r.read_until("\n"));
    rest = (co_await r.read_all()).text();
    got.push_back(co_await r.read_until("\n"));
    r.close();
  });
  EXPECT_EQ(got, (std::vector<std::optional<std::string>>{"one", "two", "three", std::nullopt}));
  EXPECT_EQ(rest, "rest");
}

TEST(PipeTest, WriteWithoutReaderNamesTheOperation) {
  std::string error;
  run_loop([&]() -> Async<void> {
    auto [r, w] = pipe();
    r.close();
    try {
      co_await w.write("x");
    } catch (const OSError& e) {
      error = e.to_string();
    }
  });
  EXPECT_EQ(error, "OSError(\"@pipe.PipeWrite::write(): Broken pipe\")");
}

TEST(PipeDeathTest, ClosingAnEndTwiceAborts) {
  EXPECT_DEATH(
      {
        ::dup2(2, 1);  // the fatal line goes to standard output
        internal::event_loop::with_event_loop([]() -> Async<void> {
          auto [r, w] = pipe();
          w.close();
          w.close();
          co_return;
        });
      },
      "closing already closed fd");
}

}  // namespace
}  // namespace async::pipe
