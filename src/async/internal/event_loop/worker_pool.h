// The worker-thread pool: threads that run jobs and report each finished job's id through the
// loop's notification pipe.
//
// The loop thread starts the pool (`init_thread_pool` blocks SIGPIPE and SIGCHLD first, before
// any worker exists, so every thread of the process has them blocked), makes workers lazily,
// hands each finished worker its next job, and reads ids back with `fetch_completions`. A worker
// thread writes the 4-byte id of each finished job to the pipe (smaller than the pipe's atomic
// write size, so ids never interleave) and then waits until it is handed the next job or
// released. Releasing a worker joins its thread.
//
// Waking a sleeping thread costs tens of microseconds, far more than most jobs (a stat, a small
// read), so both sides first spin for a short, bounded while (`spin_until`) before they sleep:
// a worker for its next job, the loop for the completion of a job it just handed out. Jobs that
// follow each other closely then pass without a sleep. A worker spins only while its jobs come
// that often (`SpinDecision`): one that gets a job now and then, say one per request of a
// served page, sleeps at once after each, instead of burning a processor for every job. For the
// same reason the loop hands a job to the worker that became idle last, which may still be
// spinning, and several jobs in flight at once keep their workers awake.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "async/internal/event_loop/job.h"

namespace async::internal::event_loop {

// How long a thread spins for the other side before it sleeps: a few times what a short job and
// the loop's turn around it take, small beside the cost of a sleep and a wake-up.
inline constexpr std::chrono::microseconds kSpin{50};

// Whether a worker spins for its next job after finishing one: while the job before came within
// a spin of the end of the one before it, so that the spin would have caught it. A worker
// starts out spinning; a job that comes later turns the spin off, one that comes sooner turns
// it on again. The time is measured to the hand-over, so a sleeping worker's own wake-up does
// not count.
class SpinDecision {
 public:
  bool spin() const { return spin_; }
  // The time from the end of the last job to the hand-over of this one.
  void handed_over(std::chrono::nanoseconds gap) { spin_ = gap <= kSpin; }

 private:
  bool spin_ = true;
};

class Worker {
 public:
  Worker() = default;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  // Stops and joins the thread; a worker inside a job is joined when the job returns.
  ~Worker();

  // Loop thread, after the job's id was read: takes the worker's reference to it, so that a
  // result nobody waits for any more is released now rather than at the next hand-over.
  JobPtr take_finished_job();

 private:
  friend int spawn_worker(JobPtr job, std::shared_ptr<Worker>& out);
  friend void wake_worker(Worker& worker, JobPtr job);
  static void* main(void* self);

  pthread_t thread_{};
  bool started_ = false;
  JobPtr job_;
  // When the current job was handed over (under the mutex); the worker's own decision.
  std::chrono::steady_clock::time_point handed_at_;
  SpinDecision spin_;
  // Written under the mutex; read without it while the worker spins.
  std::atomic<bool> waiting_ = false;
  bool released_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
};

using WorkerPtr = std::shared_ptr<Worker>;

// Starts the pool; aborts when it is already started. Blocks SIGPIPE and SIGCHLD in the caller.
void init_thread_pool(int notify_write_end);
// Stops the pool; aborts when it is not started. Worker threads end with their records.
void destroy_thread_pool();
bool thread_pool_started();

// Makes a worker whose thread runs `job` at once. Returns 0, or the thread-creation error
// (then no worker exists and the job will never run).
int spawn_worker(JobPtr job, WorkerPtr& out);
// Hands a worker that finished its job the next one.
void wake_worker(Worker& worker, JobPtr job);
// Reads the finished job ids waiting in the non-blocking read end, at most `max`, in one read:
// their count (0 when the pipe is empty or closed), or -1 with errno set. Each id is written
// whole in one write, so only whole ids come out.
int fetch_completions(int notify_read_end, std::int32_t* ids, int max);

// Completion ids written to the pipe since the pool started (each counted once it is in the
// pipe), for the loop's spin.
std::uint64_t completions_written();

// Whether spinning can pay at all: with one processor the other side cannot run meanwhile.
bool spinning_pays();

// Spins for at most `kSpin` (not at all when spinning cannot pay) until `done()` holds; true
// when it did.
template <class F>
bool spin_until(F done) {
  if (!spinning_pays()) return done();
  auto deadline = std::chrono::steady_clock::now() + kSpin;
  for (unsigned i = 1;; ++i) {
    if (done()) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
    // The clock is read now and then only: it costs more than a look at the other side.
    if (i % 64 == 0 && std::chrono::steady_clock::now() > deadline) return done();
  }
}

// The next job id, taken by `Job`'s constructor; restarts at 0 with each pool start and after
// the largest Int32.
std::int32_t take_job_id();

namespace test {
// Replaces thread creation (for tests of its failure); null restores pthread_create.
using ThreadCreator = int (*)(pthread_t*, void* (*)(void*), void*);
void set_thread_creator(ThreadCreator creator);
// Sets the id the next job takes (for tests of the largest id).
void set_next_job_id(std::int32_t id);
// How many times workers have spun for a next job since the pool started.
std::uint64_t worker_spins();
}  // namespace test

}  // namespace async::internal::event_loop
