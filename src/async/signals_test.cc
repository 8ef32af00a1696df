/*
 * Sends real signals to the test process, or to a forked child, and checks which coroutine
 * receives them and when the usual action comes back. The Signals tests drive the catcher and
 * wait_for_signal directly; the CancelOnSignal tests wrap a body and follow its cancellation,
 * clean-up, result and errors. A signal must not be sent before its catcher exists, since the
 * default action of those used here would end the process, so the order of sleeps, raises and pipe
 * reads matters.
 */
#include "async/signals.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "async/cancelled.h"
#include "async/internal/coroutine/coroutine.h"
#include "async/internal/coroutine/with_cleanup.h"
#include "async/internal/event_loop/event_loop.h"
#include "async/internal/event_loop/job.h"
#include "async/internal/event_loop/perform_job.h"
#include "async/os_error/os_error.h"
#include "async/run_async_main.h"
#include "testing/runtime/loop_check.h"

namespace async {
namespace {

using internal::coroutine::CoroutinePtr;
using internal::event_loop::sleep;
using Log = std::vector<std::string>;
using tavik_testing::run_loop;

// A null new action makes sigaction report the current one without changing it, so this can be
// called while a catcher is alive.
bool takes_default_action(int signal) {
  struct sigaction current {};
  ::sigaction(signal, nullptr, &current);
  return current.sa_handler == SIG_DFL;
}

TEST(Signals, WaitForSignalReturnsTheOneThatArrived) {
  int got = 0;
  run_loop([&]() -> Async<void> {
    CoroutinePtr sender = internal::coroutine::spawn([]() -> Async<void> {
      // The delay lets the outer coroutine start catching first; a SIGTERM sent before that would
      // kill the test process.
      co_await sleep(1);
      ::kill(::getpid(), SIGTERM);
    });
    got = co_await wait_for_signal({SIGINT, SIGTERM});
    co_await sender->wait();
  });
  EXPECT_EQ(got, SIGTERM);
  EXPECT_TRUE(takes_default_action(SIGTERM));
  EXPECT_TRUE(takes_default_action(SIGINT));
}

TEST(Signals, ArrivalsWhileNobodyWaitsAreKeptInOrder) {
  std::vector<int> got;
  run_loop([&]() -> Async<void> {
    // The catcher has to exist before the raises. Both signals arrive before the first next(), so
    // they must be held, and in arrival order rather than in the order listed here.
    SignalCatcher catcher({SIGUSR1, SIGUSR2});
    ::raise(SIGUSR2);
    ::raise(SIGUSR1);
    got.push_back(co_await catcher.next());
    got.push_back(co_await catcher.next());
    EXPECT_EQ(catcher.pending(), 0u);
  });
  EXPECT_EQ(got, (std::vector<int>{SIGUSR2, SIGUSR1}));
  EXPECT_TRUE(takes_default_action(SIGUSR1));
}

// Raises the signal on the worker thread that runs it.
class RaiseJob : public internal::event_loop::Job {
 public:
  explicit RaiseJob(int signal) : signal_(signal) {}

 protected:
  // In a threaded program raise signals the calling thread, so the handler runs on the worker and
  // not on the loop's thread.
  void work() override { ::raise(signal_); }

 private:
  int signal_;
};

TEST(Signals, ASignalThatLandsOnAWorkerThreadReachesTheLoop) {
  int got = 0;
  run_loop([&]() -> Async<void> {
    SignalCatcher catcher({SIGTERM});
    // The job is finished before next() is called, so the arrival must have crossed threads and
    // been kept.
    co_await internal::event_loop::perform_job_in_worker(std::make_shared<RaiseJob>(SIGTERM),
                                                         "raise");
    got = co_await catcher.next();
  });
  EXPECT_EQ(got, SIGTERM);
}

TEST(Signals, EveryCatcherOfASignalReceivesIt) {
  std::vector<int> got;
  run_loop([&]() -> Async<void> {
    SignalCatcher first({SIGUSR1});
    {
      // Both catchers share SIGUSR1, while SIGUSR2 belongs to the inner one. When the scope
      // closes, SIGUSR2 must go back to its default and SIGUSR1 must stay caught.
      SignalCatcher second({SIGUSR1, SIGUSR2});
      ::raise(SIGUSR1);
      got.push_back(co_await first.next());
      got.push_back(co_await second.next());
    }
    // The first catcher still holds the signal after the second went.
    EXPECT_FALSE(takes_default_action(SIGUSR1));
    EXPECT_TRUE(takes_default_action(SIGUSR2));
  });
  EXPECT_EQ(got, (std::vector<int>{SIGUSR1, SIGUSR1}));
}

TEST(Signals, ACancelledWaitRaisesAndCatchesNothingMore) {
  bool cancelled = false;
  run_loop([&]() -> Async<void> {
    CoroutinePtr waiter = internal::coroutine::spawn([&]() -> Async<void> {
      try {
        co_await wait_for_signal({SIGTERM});
      } catch (const Cancelled&) {
        cancelled = true;
      }
    });
    // Lets the waiter install its catcher, which the next check confirms; the default action seen
    // at the end is then a real change.
    co_await sleep(1);
    EXPECT_FALSE(takes_default_action(SIGTERM));
    waiter->cancel();
    co_await waiter->wait();
  });
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(takes_default_action(SIGTERM));
}

TEST(Signals, SignalsThatCannotBeCaughtAreRefused) {
  struct Case {
    int line;
    std::vector<int> signals;
  };
  // SIGKILL and SIGSTOP cannot be caught, and 0 and 65 are not signal numbers on Linux, where the
  // highest is 64. The pair with SIGTERM first has a valid signal ahead of the refused one, so the
  // check for SIGTERM's default action below shows that nothing stays half installed.
  const Case cases[] = {
      {__LINE__, {SIGKILL}}, {__LINE__, {SIGTERM, SIGSTOP}}, {__LINE__, {0}}, {__LINE__, {65}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    int errnum = 0;
    std::string context;
    run_loop([&]() -> Async<void> {
      try {
        SignalCatcher catcher(c.signals);
      } catch (const OSError& e) {
        errnum = e.errnum();
        context = e.context();
      }
      // Makes the lambda a coroutine; nothing else in it awaits.
      co_return;
    });
    EXPECT_EQ(errnum, EINVAL);
    EXPECT_EQ(context, "sigaction");
    EXPECT_TRUE(takes_default_action(SIGTERM));
  }
}

TEST(CancelOnSignal, ASignalCancelsTheBodyAndItsCleanUpRuns) {
  Log log;
  std::optional<int> stopped_by;
  run_loop([&]() -> Async<void> {
    CoroutinePtr sender = internal::coroutine::spawn([]() -> Async<void> {
      co_await sleep(1);
      ::kill(::getpid(), SIGINT);
    });
    stopped_by = co_await cancel_on_signal({SIGTERM, SIGINT}, [&]() -> Async<void> {
      // Ten minutes is far longer than the test should take, so the body ends through the
      // cancellation and not by itself.
      co_await internal::coroutine::with_cleanup([&]() -> Async<void> { co_await sleep(600'000); },
                                                 [&]() -> Async<void> {
                                                   // The signal no longer needs catching while the
                                                   // clean-up runs.
                                                   log.push_back(takes_default_action(SIGINT)
                                                                     ? "clean-up, default action"
                                                                     : "clean-up, still caught");
                                                   // Suspends inside the clean-up to show that it can
                                                   // still wait after the cancellation and is run to
                                                   // its end.
                                                   co_await sleep(1);
                                                   log.push_back("clean-up done");
                                                 });
    });
    co_await sender->wait();
  });
  EXPECT_EQ(stopped_by, SIGINT);
  EXPECT_EQ(log, (Log{"clean-up, default action", "clean-up done"}));
}

TEST(CancelOnSignal, ABodyThatEndsFirstGivesNoSignal) {
  // Starts with a value, so the empty result at the end must have come from cancel_on_signal.
  std::optional<int> stopped_by = 0;
  run_loop([&]() -> Async<void> {
    stopped_by = co_await cancel_on_signal({SIGTERM}, []() -> Async<void> { co_await sleep(1); });
  });
  EXPECT_FALSE(stopped_by.has_value());
  EXPECT_TRUE(takes_default_action(SIGTERM));
}

TEST(CancelOnSignal, TheBodysErrorIsRaised) {
  bool raised = false;
  run_loop([&]() -> Async<void> {
    try {
      co_await cancel_on_signal({SIGTERM}, []() -> Async<void> {
        // Suspends first, so the error is thrown after the watcher has had a chance to start
        // waiting, and must still get past it.
        co_await sleep(1);
        throw OSError(EIO, "body");
      });
    } catch (const OSError& e) {
      raised = e.context() == "body";
    }
  });
  EXPECT_TRUE(raised);
}

TEST(CancelOnSignal, ACallerCancelledBeforehandIsCancelledAndCatchesNothing) {
  bool cancelled = false;
  bool body_ran_past_suspension = false;
  run_loop([&]() -> Async<void> {
    // The coroutine cancels itself and keeps running; the cancellation is raised at a later
    // suspension. By then the group has been stopped, so no watcher is spawned and the catcher
    // goes away with cancel_on_signal's own frame.
    internal::coroutine::current_coroutine().cancel();
    try {
      co_await cancel_on_signal({SIGTERM}, [&]() -> Async<void> {
        co_await sleep(1);
        body_ran_past_suspension = true;
      });
    } catch (const Cancelled&) {
      cancelled = true;
    }
  });
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(body_ran_past_suspension);
  EXPECT_TRUE(takes_default_action(SIGTERM));
}

// The use it is made for: a program stopped from outside ends its work, runs its clean-up and
// exits normally.
TEST(CancelOnSignal, AProgramStoppedWithSigtermCleansUpAndExits) {
  // The child uses ready to say that its body is running, and out to report what it did. Both
  // sides close the ends they don't use, so that end of file can be seen.
  int ready[2], out[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(out[0]);
    run_async_main([&]() -> Async<void> {
      std::optional<int> by = co_await cancel_on_signal({SIGTERM}, [&]() -> Async<void> {
        co_await internal::coroutine::with_cleanup(
            [&]() -> Async<void> {
              ::write(ready[1], "r", 1);
              co_await sleep(600'000);
            },
            [&]() -> Async<void> {
              ::write(out[1], "cleaned up", 10);
              co_return;
            });
      });
      // Written after cancel_on_signal has returned, so its place behind "cleaned up" proves that
      // the clean-up finished first.
      if (by == SIGTERM) ::write(out[1], ", stopped by SIGTERM", 20);
    });
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(out[1]);
  char c;
  // Blocks until the body runs, by which time SIGTERM is caught; killing the child sooner could
  // end it by the default action. If the child dies early, the read returns 0 and the assertion
  // fails instead of hanging.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::kill(pid, SIGTERM);
  std::string got;
  char buf[64];
  // Reads until end of file, which comes when the child exits and its write end closes. The
  // parent's own copy had to be closed above, or this loop would not end.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, n);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(ready[0]);
  ::close(out[0]);
  EXPECT_EQ(got, "cleaned up, stopped by SIGTERM");
  // Tells a normal exit from death by the signal, which would make WIFEXITED false.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace async
