#include "async/internal/event_loop/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "async/internal/event_loop/event_loop.h"
#include "async/os_error/os_error.h"

namespace async::internal::event_loop {

namespace {

constexpr int kLargestSignal = 64;

// Read by the handler on any thread; -1 while there is no pipe.
std::atomic<int> pipe_write_end{-1};

void on_signal(int signal) {
  int saved = errno;
  int fd = pipe_write_end.load(std::memory_order_relaxed);
  unsigned char number = static_cast<unsigned char>(signal);
  // The pipe is non-blocking: when it is full, this arrival is dropped rather than the handler
  // blocking whatever thread it interrupted.
  if (fd >= 0 && ::write(fd, &number, 1) < 0) {
  }
  errno = saved;
}

// Everything here is the loop thread's, except `pipe_write_end`.
struct Registry {
  coroutine::IntrusiveList<SignalCatcher> catchers;
  int read_end = -1;
  int catching[kLargestSignal + 1] = {};
  struct sigaction previous[kLargestSignal + 1] = {};
};

Registry& registry() {
  static auto* r = new Registry();  // never destroyed: catchers may outlive static destruction
  return *r;
}

void open_pipe(Registry& r) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw os_error::OSError(errno, "sigaction");
  errno = 0;
  if (current_loop().poller.add_interest(ends[0], 0, Poller::kReadable) < 0 && errno != 0) {
    int errnum = errno;
    ::close(ends[0]);
    ::close(ends[1]);
    throw os_error::OSError(errnum, "poll_register");
  }
  r.read_end = ends[0];
  pipe_write_end.store(ends[1]);
}

void close_pipe(Registry& r) {
  int write_end = pipe_write_end.exchange(-1);
  // Without a loop (its teardown came first) the registration went with the poller.
  if (has_current_loop()) current_loop().poller.remove_interest(r.read_end, Poller::kReadable);
  ::close(r.read_end);
  ::close(write_end);
  r.read_end = -1;
}

void stop_catching(Registry& r, int signal) {
  if (--r.catching[signal] == 0) ::sigaction(signal, &r.previous[signal], nullptr);
}

}  // namespace

SignalCatcher::SignalCatcher(const std::vector<int>& signals) {
  Registry& r = registry();
  for (int s : signals) {
    if (s < 1 || s > kLargestSignal) throw os_error::OSError(EINVAL, "sigaction");
  }
  bool opened = r.catchers.empty();
  if (opened) open_pipe(r);
  std::vector<int> installed;
  for (int s : signals) {
    std::uint64_t bit = std::uint64_t{1} << (s - 1);
    if (mask_ & bit) continue;
    if (r.catching[s] == 0) {
      struct sigaction action {};
      action.sa_handler = on_signal;
      // Other threads' calls go on; the loop's own kernel wait resumes by itself.
      action.sa_flags = SA_RESTART;
      sigemptyset(&action.sa_mask);
      if (::sigaction(s, &action, &r.previous[s]) != 0) {
        int errnum = errno;
        for (int done : installed) stop_catching(r, done);
        if (opened) close_pipe(r);
        throw os_error::OSError(errnum, "sigaction");
      }
    }
    ++r.catching[s];
    installed.push_back(s);
    mask_ |= bit;
  }
  signals_ = std::move(installed);
  r.catchers.push_back(*this);
}

SignalCatcher::~SignalCatcher() {
  Registry& r = registry();
  unlink();
  for (int s : signals_) stop_catching(r, s);
  if (r.catchers.empty() && r.read_end >= 0) close_pipe(r);
}

bool SignalCatcher::NextAwaiter::await_ready() {
  if (!catcher_.pending_.empty()) return true;
  if (catcher_.waiter_) coroutine::fatal();
  if (park_.await_ready()) return true;
  catcher_.waiter_ = &park_.coroutine();
  parked_ = true;
  return false;
}

int SignalCatcher::NextAwaiter::await_resume() {
  if (parked_) catcher_.waiter_ = nullptr;
  if (catcher_.pending_.empty()) {
    park_.await_resume();  // raises Cancelled
    coroutine::fatal();
  }
  int signal = catcher_.pending_.front();
  catcher_.pending_.pop_front();
  return signal;
}

int caught_signals_read_end() {
  return registry().read_end;
}

void deliver_caught_signals() {
  Registry& r = registry();
  unsigned char numbers[64];
  ssize_t n;
  while ((n = ::read(r.read_end, numbers, sizeof numbers)) > 0 || (n < 0 && errno == EINTR)) {
    for (ssize_t i = 0; i < n; ++i) {
      std::uint64_t bit = std::uint64_t{1} << (numbers[i] - 1);
      r.catchers.for_each([&](SignalCatcher& c) {
        if (!(c.mask_ & bit)) return;
        c.pending_.push_back(numbers[i]);
        // Woken once; later arrivals wait in `pending_`.
        if (c.waiter_ && c.pending_.size() == 1) c.waiter_->wake();
      });
    }
  }
}

void cancel_signal_waiters() {
  registry().catchers.for_each([](SignalCatcher& c) {
    if (c.waiter_) c.waiter_->cancel();
  });
}

}  // namespace async::internal::event_loop
