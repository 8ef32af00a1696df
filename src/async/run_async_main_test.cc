/*
 * Runs the program entry in a forked child, because a failing main ends its whole process. The
 * parent reads the child's standard output from a pipe, then collects the exit status, and the
 * tests compare these with what they expect.
 */
#include "async/run_async_main.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "async/internal/coroutine/cancelled.h"
#include "async/os_error/os_error.h"
#include "async/process.h"
#include "async/timeout_error.h"
#include "core/error.h"

namespace async {
namespace {

struct Outcome {
  std::string out;
  int status;
};

// Runs the program entry in a child process and collects its standard output and exit status.
Outcome run_in_child(std::function<Async<void>()> main) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    run_async_main(main);
    // _exit does not flush stdio, so buffered output would be lost without this.
    std::fflush(stdout);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[256];
  // Reads until the child's writing end is gone, which needs the parent's copy closed first.
  // Reading before waitpid keeps a child with much output from blocking on a full pipe.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // -1 marks a child that was ended by a signal.
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// An error that defines only its name, which is then its whole text form.
class Plain : public core::Error {
 public:
  std::string qualified_name() const override { return "tarrowlang/x.Plain.Plain"; }
};

TEST(RunAsyncMain, PrintsTheErrorTextAndExitsWithOne) {
  struct Case {
    int line;
    std::function<Async<void>()> main;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {__LINE__, []() -> Async<void> { co_return; }, "", 0},
      {__LINE__,
       []() -> Async<void> {
         throw core::Failure("boom\n");
         co_return;
       },
       "Failure(\"boom\\n\")\n", 1},
      {__LINE__,
       []() -> Async<void> {
         throw OSError(2, "@fs.open()");
         co_return;
       },
       "OSError(\"@fs.open(): No such file or directory\")\n", 1},
      {__LINE__,
       []() -> Async<void> {
         throw Cancelled();
         co_return;
       },
       "Cancelled\n", 1},
      {__LINE__,
       []() -> Async<void> {
         throw TimeoutError();
         co_return;
       },
       "TimeoutError\n", 1},
      {__LINE__,
       []() -> Async<void> {
         throw Plain();
         co_return;
       },
       "tarrowlang/x.Plain.Plain\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Outcome o = run_in_child(c.main);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.status, c.status);
  }
}

TEST(Process, NowIsMillisecondsSinceTheEpoch) {
  std::int64_t t = now();
  // The bounds tell the unit: a present-day time in seconds falls below them, one in microseconds
  // above.
  EXPECT_GT(t, 1'600'000'000'000);
  EXPECT_LT(t, 32'503'680'000'000);
}

TEST(Process, ExitEndsAtOnceWithTheStatus) {
  Outcome o = run_in_child([]() -> Async<void> {
    // With no newline the text is still in the stdio buffer, so its arrival shows that async::exit
    // writes it out.
    std::fputs("before", stdout);
    async::exit(3);
    co_return;
  });
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(o.out, "before");
}

}  // namespace
}  // namespace async
