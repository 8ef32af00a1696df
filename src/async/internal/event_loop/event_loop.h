// The event loop: one per process, on its main thread, for the whole life of the program.
//
// `with_event_loop(main)` creates the loop, runs `main` (a callable returning `Async<void>`) and
// everything it spawns until no work is left, tears the loop down and raises main's error (or
// the loop's own failure, which takes precedence). The loop is itself a coroutine: it turns
// expired timers, descriptor readiness, child exits and finished worker jobs into wake-ups, and
// yields after every turn so that everything one poll woke runs before the next poll. It blocks
// in the poller only when no coroutine is ready; while coroutines are ready it looks at the
// kernel (without blocking) once the run queue has run dry or at the latest after
// `kResumesPerPoll` resumptions, so coroutines handing work to each other do not pay for a
// system call at every switch, and timers and descriptors are still served beside coroutines
// that never stop yielding. It ends when no coroutine is parked or queued and no worker job runs.
//
// Deadlines are on the monotonic clock (`get_monotonic_ms`): a step of the wall clock neither
// stretches nor fires them. A deadline beyond the clock's range is the largest one.
//
// Suspension primitives of the loop (each raises `Cancelled` when cancelled while waiting):
//   co_await sleep(ms)      wake after ms milliseconds; equal deadlines fire in start order,
//                           0 or less resumes after the next poll.
//   co_await wait_pid(pid)  wait for a child's exit; returns at once when it is already gone.
//                           It does not reap the child.
// and one that does not raise:
//   co_await sleep_or_cancel(ms)  as `sleep`, but returns false when cut short by cancellation
//                                 (true when the time passed).
// Descriptor readiness waits are on `IOHandle` (io_handle.h), blocking calls are jobs
// (`perform_job_in_worker`, jobs.h).
//
// Misuse aborts the process: a nested loop, a loop operation without a running loop or outside
// a coroutine, a second waiter for one pid.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "async/internal/coroutine/coroutine.h"
#include "async/internal/event_loop/job.h"
#include "async/internal/event_loop/ordered_map.h"
#include "async/internal/event_loop/poller.h"
#include "async/internal/event_loop/worker_pool.h"

namespace async::internal::event_loop {

using coroutine::Async;
using coroutine::Coroutine;

class IOHandle;
using IOHandlePtr = std::shared_ptr<IOHandle>;

struct Timer {
  std::int64_t id;
  std::int64_t deadline;  // milliseconds on the monotonic clock
  Coroutine* coroutine;

  // Deadline first, then id: equal deadlines fire in creation order.
  friend bool operator<(const Timer& a, const Timer& b) {
    return a.deadline != b.deadline ? a.deadline < b.deadline : a.id < b.id;
  }
};

// What the program left attached when the loop ended (read by tests).
struct LoopLeftovers {
  std::size_t descriptors = 0;
  std::size_t timers = 0;
  std::size_t child_waiters = 0;
  std::size_t job_waiters = 0;
  std::size_t running_jobs = 0;
  std::size_t pending_jobs = 0;
};

class EventLoop {
 public:
  // Threads are made while at most this many jobs run, so up to one more job than this runs at
  // once; the rest wait in submission order. Bounds the threads blocking calls can tie up.
  static constexpr std::size_t kMaximumWorkers = 1024;
  // While coroutines are ready, the kernel is polled at the latest after this many resumptions
  // since the last poll. Small enough that readiness and timers wait for little work, large
  // enough that a system call is rare beside cheap coroutine switches.
  static constexpr std::uint64_t kResumesPerPoll = 64;

  EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  ~EventLoop();

  // Runs the loop coroutine until no work is left, then `cleanup`; raises the loop's failure.
  void run_forever();
  // One kernel wait and the dispatch of its events.
  void poll();
  // Cancels the waiters still registered and closes descriptors left attached.
  void cleanup();

  // Starts a job on an idle or new worker, or queues it. Raises `OSError` with the context
  // when no thread can be created for it (the job then never runs).
  void dispatch(const JobPtr& job, const std::string& context);
  // The completion step for a job id read from the notification pipe.
  void complete(std::int32_t id);

  Poller poller;
  int notify_read_end = -1;
  int notify_write_end = -1;
  OrderedMap<int, IOHandlePtr> descriptors;
  OrderedMap<int, Coroutine*> child_waiters;
  std::deque<JobPtr> pending_jobs;
  // The most recently idle at the back, where dispatch takes from: that worker is the likeliest
  // to be still spinning for its next job, while one idle for long sleeps and costs a wake-up.
  std::deque<WorkerPtr> idle_workers;
  std::unordered_map<std::int32_t, WorkerPtr> running_jobs;
  OrderedMap<std::int32_t, Coroutine*> job_waiters;
  std::set<Timer> timers;
  // Workers made in this loop so far (read by tests).
  std::size_t workers_created = 0;

 private:
  Async<void> loop_body();
  void drain_completions();

  std::uint64_t resumes_at_poll_ = 0;
  // A job was handed out since the loop last spun for a completion.
  bool job_dispatched_ = false;
  // Completion ids read from the pipe so far.
  std::uint64_t completions_read_ = 0;
};

// The running loop; aborts when there is none.
EventLoop& current_loop();
bool has_current_loop();

// Leftovers of the last loop that ended in this process.
const LoopLeftovers& last_loop_leftovers();

namespace detail {
void run_loop(const std::function<coroutine::CoroutinePtr()>& spawn_main);
}  // namespace detail

template <class F>
void with_event_loop(F main) {
  detail::run_loop([&]() { return coroutine::spawn(std::move(main)); });
}

// Awaiter of `sleep` and `sleep_or_cancel`.
class SleepAwaiter {
 public:
  SleepAwaiter(std::int64_t ms, bool raises) : ms_(ms), raises_(raises) {}
  bool await_ready();
  void await_suspend(std::coroutine_handle<> frame) noexcept { park_.await_suspend(frame); }
  // True when the time passed. A cancellation raises `Cancelled`, or gives false.
  bool await_resume();

 private:
  std::int64_t ms_;
  bool raises_;
  bool timed_ = false;
  std::set<Timer>::iterator timer_;
  coroutine::Suspend park_;
};

// Suspends the calling coroutine for ms milliseconds.
inline SleepAwaiter sleep(std::int64_t ms) {
  return SleepAwaiter(ms, /*raises=*/true);
}

// Suspends the calling coroutine for ms milliseconds; a cancellation ends the wait early with
// false instead of raising (the coroutine stays cancelled). For the runtime's own timers, which
// would otherwise pay for unwinding a `Cancelled` every time the work they guard finishes first.
inline SleepAwaiter sleep_or_cancel(std::int64_t ms) {
  return SleepAwaiter(ms, /*raises=*/false);
}

// The monotonic deadline ms milliseconds from now, clamped to the clock's range.
std::int64_t deadline_after(std::int64_t ms);

// Awaiter of `wait_pid`.
class WaitPidAwaiter {
 public:
  explicit WaitPidAwaiter(int pid) : pid_(pid) {}
  // Raises `OSError` ("poll_register_pid") when the child cannot be watched.
  bool await_ready();
  void await_suspend(std::coroutine_handle<> frame) noexcept { park_.await_suspend(frame); }
  void await_resume();

 private:
  int pid_;
  bool gone_ = false;
  coroutine::Suspend park_;
};

// Waits until the child process pid has exited (it stays unreaped).
inline WaitPidAwaiter wait_pid(int pid) {
  return WaitPidAwaiter(pid);
}

}  // namespace async::internal::event_loop
