/*
 * Checks that a signal landing in the middle of Poller::wait neither ends the wait early nor keeps
 * a bounded one from ending. Each test installs a counting SIGUSR1 handler through a scoped guard,
 * then blocks in wait on its own thread while a second thread aims signals at it with
 * pthread_kill. The atomic counter, shared by the handler and both threads, shows that signals
 * really were handled.
 */
#include "async/internal/event_loop/poller.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace async::internal::event_loop {
namespace {

std::atomic<int> interrupts{0};
void count_interrupt(int) {
  interrupts.fetch_add(1);
}

// Catches SIGUSR1 without SA_RESTART, so that a kernel wait it interrupts fails with EINTR.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = count_interrupt;
    ::sigaction(SIGUSR1, &action, &previous_);
    interrupts.store(0);
  }
  ~InterruptingSignal() { ::sigaction(SIGUSR1, &previous_, nullptr); }

 private:
  struct sigaction previous_ {};
};

TEST(Poller, AnInterruptedWaitGoesOnAndReportsWhatComesLater) {
  InterruptingSignal signal;
  Poller poller;
  ASSERT_EQ(poller.create(), 0);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  ASSERT_EQ(poller.add_interest(ends[0], 0, Poller::kReadable), 0);
  pthread_t waiter = ::pthread_self();
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::pthread_kill(waiter, SIGUSR1);
    while (interrupts.load() == 0) std::this_thread::yield();
    // By now the handler has run; this pause gives the waiter time to go back into its kernel wait
    // before the byte arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(::write(ends[1], "x", 1), 1);
  });
  int count = poller.wait(-1);
  other.join();
  EXPECT_EQ(interrupts.load(), 1);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(poller.event_ident(0), ends[0]);
  EXPECT_EQ(poller.event_kind(0), Poller::kReadable);
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST(Poller, ABoundedWaitInterruptedAgainAndAgainStillEnds) {
  InterruptingSignal signal;
  Poller poller;
  ASSERT_EQ(poller.create(), 0);
  pthread_t waiter = ::pthread_self();
  std::atomic<bool> stop{false};
  // A plain bool is enough: only the other thread writes it, and it is read after the join.
  bool gave_up = false;
  // Interrupts faster than the wait's time-out: a wait that started its time-out afresh after
  // every interrupt would end only when the interrupts stop.
  std::thread other([&] {
    // Caps the test: if the wait lasts as long as the signals do, they stop after 20 seconds and
    // gave_up records it.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stop.load()) {
      if (std::chrono::steady_clock::now() > give_up) {
        gave_up = true;
        return;
      }
      ::pthread_kill(waiter, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // The test registers no descriptor, so 0 means the 100 ms ran out, with a signal coming roughly
  // every 2 ms meanwhile.
  int count = poller.wait(100);
  stop.store(true);
  other.join();
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(gave_up);
  EXPECT_GT(interrupts.load(), 0);
}

}  // namespace
}  // namespace async::internal::event_loop
