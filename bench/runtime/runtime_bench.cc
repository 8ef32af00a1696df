// Cost per operation of the runtime's main paths, each beside the cost of a bare
// std::coroutine_handle resume measured in the same run, so the numbers read as multiples of
// the cheapest possible switch on this machine. The worker job round trip has a reference of
// its own: two bare threads passing an id with the same wake mechanisms. Jobs of a few
// microseconds of work (about what reading a small file costs) run one at a time and then with
// several in flight at once, beside the time of the work alone: in flight they should take far
// less per job, since the workers run side by side.
//
//   build/release/bench/runtime/runtime_benchmark

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "async/aqueue/queue.h"
#include "async/internal/coroutine/coroutine.h"
#include "async/internal/event_loop/event_loop.h"
#include "async/internal/event_loop/job.h"
#include "async/internal/event_loop/perform_job.h"
#include "async/internal/event_loop/worker_pool.h"
#include "async/task_group.h"
#include "async/with_timeout.h"

namespace {

using async::Async;
using Clock = std::chrono::steady_clock;

constexpr long kResumes = 20'000'000;
constexpr long kPingPongs = 1'000'000;
constexpr long kGroupChildren = 100'000;
constexpr long kTimeouts = 200'000;
constexpr long kJobs = 100'000;
constexpr long kBusyJobs = 40'000;
constexpr int kInFlight = 8;
constexpr auto kJobWork = std::chrono::microseconds(5);

double ns_per_op(Clock::time_point start, long ops) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
         static_cast<double>(ops);
}

// A coroutine that suspends for ever; each resume runs one loop step.
struct Spinner {
  struct promise_type {
    long* counter;
    Spinner get_return_object() {
      return Spinner{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
  };
  std::coroutine_handle<promise_type> handle;
};

Spinner spin(volatile long& counter) {
  for (;;) {
    counter = counter + 1;
    co_await std::suspend_always{};
  }
}

// Resumes through an opaque handle, so the loop cannot be folded into straight-line code.
[[gnu::noinline]] void resume_n(std::coroutine_handle<> h, long n) {
  for (long i = 0; i < n; ++i) h.resume();
}

double bare_resume() {
  volatile long counter = 0;
  Spinner s = spin(counter);
  auto start = Clock::now();
  resume_n(s.handle, kResumes);
  double ns = ns_per_op(start, kResumes);
  s.handle.destroy();
  if (counter != kResumes) std::abort();
  return ns;
}

double queue_ping_pong() {
  double ns = 0;
  async::internal::event_loop::with_event_loop([&]() -> Async<void> {
    auto ping = std::make_shared<async::Queue<long>>();
    auto pong = std::make_shared<async::Queue<long>>();
    async::internal::coroutine::spawn([ping, pong]() -> Async<void> {
      for (long i = 0; i < kPingPongs; ++i) pong->put(co_await ping->get());
    });
    auto start = Clock::now();
    for (long i = 0; i < kPingPongs; ++i) {
      ping->put(i);
      if (co_await pong->get() != i) std::abort();
    }
    ns = ns_per_op(start, kPingPongs);
  });
  return ns;
}

double group_spawn_join() {
  double ns = 0;
  async::internal::event_loop::with_event_loop([&]() -> Async<void> {
    long done = 0;
    auto start = Clock::now();
    co_await async::with_task_group<void>([&](async::TaskGroup<void>& g) -> Async<void> {
      for (long i = 0; i < kGroupChildren; ++i) {
        g.spawn_bg([&done]() -> Async<void> {
          ++done;
          co_return;
        });
      }
      co_return;
    });
    ns = ns_per_op(start, kGroupChildren);
    if (done != kGroupChildren) std::abort();
  });
  return ns;
}

double timeout_immediate() {
  double ns = 0;
  async::internal::event_loop::with_event_loop([&]() -> Async<void> {
    auto start = Clock::now();
    long sum = 0;
    for (long i = 0; i < kTimeouts; ++i) {
      sum += co_await async::with_timeout(60'000, []() -> Async<long> { co_return 1; });
    }
    ns = ns_per_op(start, kTimeouts);
    if (sum != kTimeouts) std::abort();
  });
  return ns;
}

class NopJob : public async::internal::event_loop::Job {
 protected:
  void work() override {}
};

double job_round_trip() {
  double ns = 0;
  async::internal::event_loop::with_event_loop([&]() -> Async<void> {
    auto start = Clock::now();
    for (long i = 0; i < kJobs; ++i) {
      co_await async::internal::event_loop::perform_job_in_worker(std::make_shared<NopJob>(),
                                                                  "nop");
    }
    ns = ns_per_op(start, kJobs);
  });
  return ns;
}

// Keeps a processor busy for about `kJobWork`, as a short system call would keep a worker.
class BusyJob : public async::internal::event_loop::Job {
 protected:
  void work() override {
    auto until = Clock::now() + kJobWork;
    while (Clock::now() < until) {
    }
  }
};

// `jobs` jobs made by `in_flight` coroutines, each waiting for its job before making the next,
// so that `in_flight` jobs are in flight at once; the time per job.
template <class MakeJob>
double jobs_in_flight(long jobs, int in_flight, MakeJob make_job) {
  double ns = 0;
  async::internal::event_loop::with_event_loop([&]() -> Async<void> {
    long made = 0;
    auto start = Clock::now();
    co_await async::with_task_group<void>([&](async::TaskGroup<void>& g) -> Async<void> {
      for (int c = 0; c < in_flight; ++c) {
        g.spawn_bg([&]() -> Async<void> {
          while (made < jobs) {
            ++made;
            co_await async::internal::event_loop::perform_job_in_worker(make_job(), "job");
          }
        });
      }
      co_return;
    });
    ns = ns_per_op(start, jobs);
  });
  return ns;
}

// The reference for the job round trip: two bare threads handing a job id back and forth with
// the pool's own wake mechanisms and nothing of the runtime. To the worker: the id under a
// mutex, a condition variable, a short spin first; back: the id written to a pipe that the other
// thread watches with epoll, again after a short spin.
double bare_thread_ping_pong() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
  ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
  int queue = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLET;
  ::epoll_ctl(queue, EPOLL_CTL_ADD, ends[0], &ev);
  std::mutex mutex;
  std::condition_variable wake;
  std::atomic<bool> waiting{true};
  std::atomic<std::uint64_t> written{0};
  bool stop = false;
  std::int32_t job = -1;
  std::thread worker([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return !waiting || stop; });
      if (stop) return;
      std::int32_t id = job;
      waiting = true;
      lock.unlock();
      if (::write(ends[1], &id, sizeof id) != sizeof id) std::abort();
      written.fetch_add(1, std::memory_order_release);
      async::internal::event_loop::spin_until(
          [&] { return !waiting.load(std::memory_order_acquire); });
      lock.lock();
    }
  });
  auto start = Clock::now();
  std::uint64_t read = 0;
  for (std::int32_t i = 0; i < kJobs; ++i) {
    {
      std::lock_guard lock(mutex);
      job = i;
      waiting = false;
      wake.notify_one();
    }
    bool done = async::internal::event_loop::spin_until(
        [&] { return written.load(std::memory_order_acquire) > read; });
    epoll_event events[1024];
    ::epoll_wait(queue, events, 1024, done ? 0 : -1);
    std::int32_t id;
    while (::read(ends[0], &id, sizeof id) == sizeof id) {
      if (id != i) std::abort();
      ++read;
    }
  }
  double ns = ns_per_op(start, kJobs);
  {
    std::lock_guard lock(mutex);
    stop = true;
    wake.notify_one();
  }
  worker.join();
  ::close(queue);
  ::close(ends[0]);
  ::close(ends[1]);
  return ns;
}

void row(const char* name, double ns, double base) {
  std::printf("%-44s %12.1f %12.1f\n", name, ns, ns / base);
}

}  // namespace

int main() {
  double base = bare_resume();
  std::printf("%-44s %12s %12s\n", "operation", "ns/op", "x resume");
  row("bare std::coroutine_handle resume", base, base);
  row("queue ping-pong, one round trip", queue_ping_pong(), base);
  row("task group: spawn and join one of 100000", group_spawn_join(), base);
  row("with_timeout around an immediate body", timeout_immediate(), base);
  double threads = bare_thread_ping_pong();
  double job = job_round_trip();
  row("bare two-thread ping-pong (same wake-ups)", threads, base);
  row("worker job round trip", job, base);
  std::printf("%-44s %12.2f\n", "job round trip / bare thread ping-pong", job / threads);
  auto nop = [] {
    return std::make_shared<NopJob>();
  };
  auto busy = [] {
    return std::make_shared<BusyJob>();
  };
  row("worker job round trip, 8 in flight", jobs_in_flight(kJobs, kInFlight, nop), base);
  double work = std::chrono::duration<double, std::nano>(kJobWork).count();
  double one = jobs_in_flight(kBusyJobs, 1, busy);
  double eight = jobs_in_flight(kBusyJobs, kInFlight, busy);
  row("5 us of work alone (reference)", work, base);
  row("5 us jobs, one at a time", one, base);
  row("5 us jobs, 8 in flight", eight, base);
  std::printf("%-44s %12.2f\n", "5 us jobs: one at a time / 8 in flight", one / eight);
  return 0;
}
