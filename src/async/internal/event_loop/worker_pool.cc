#include "async/internal/event_loop/worker_pool.h"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace async::internal::event_loop {

namespace {

struct Pool {
  bool started = false;
  int write_end = -1;
  std::int32_t next_job_id = 0;
  std::atomic<std::uint64_t> completions{0};
  std::atomic<std::uint64_t> worker_spins{0};
};

Pool pool;
test::ThreadCreator thread_creator = nullptr;

int create_thread(pthread_t* thread, void* (*body)(void*), void* arg) {
  if (thread_creator) return thread_creator(thread, body, arg);
  return ::pthread_create(thread, nullptr, body, arg);
}

}  // namespace

Job::Job() : id_(take_job_id()) {}

std::int32_t take_job_id() {
  std::int32_t id = pool.next_job_id;
  // A negative id read from the pipe would pass for a failed read and its completion would be
  // lost, so after the largest id the count starts again at 0.
  pool.next_job_id = id == INT32_MAX ? 0 : id + 1;
  return id;
}

void init_thread_pool(int notify_write_end) {
  if (pool.started) std::abort();
  pool.next_job_id = 0;
  // Counted again from 0 with each loop, as its loop counts the ids it reads: a count left over
  // from an earlier loop would end every spin of this one at once.
  pool.completions.store(0, std::memory_order_relaxed);
  pool.worker_spins.store(0, std::memory_order_relaxed);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  sigaddset(&set, SIGCHLD);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  pool.started = true;
  pool.write_end = notify_write_end;
}

void destroy_thread_pool() {
  if (!pool.started) std::abort();
  pool.started = false;
  pool.next_job_id = 0;
}

bool thread_pool_started() {
  return pool.started;
}

void* Worker::main(void* self) {
  Worker& w = *static_cast<Worker*>(self);
  int write_end = pool.write_end;
  std::unique_lock lock(w.mutex_);
  while (JobPtr job = w.job_) {
    lock.unlock();
    job->run();
    std::int32_t id = job->id();
    // The loop keeps its own reference until it reads the id, so this is never the last one,
    // unless the worker is being released mid-job (teardown).
    job.reset();
    lock.lock();
    w.waiting_ = true;
    lock.unlock();
    // From here on the job belongs to the loop again: this thread no longer touches it.
    ssize_t written;
    do {
      written = ::write(write_end, &id, sizeof id);
    } while (written < 0 && errno == EINTR);
    pool.completions.fetch_add(1, std::memory_order_release);
    const auto finished = std::chrono::steady_clock::now();
    if (w.spin_.spin() && spinning_pays()) {
      pool.worker_spins.fetch_add(1, std::memory_order_relaxed);
      spin_until([&] { return !w.waiting_.load(std::memory_order_acquire); });
    }
    lock.lock();
    w.wake_.wait(lock, [&] { return !w.waiting_ || w.released_; });
    if (w.job_) w.spin_.handed_over(w.handed_at_ - finished);
  }
  return nullptr;
}

int spawn_worker(JobPtr job, WorkerPtr& out) {
  auto worker = std::make_shared<Worker>();
  worker->job_ = std::move(job);
  int rc = create_thread(&worker->thread_, &Worker::main, worker.get());
  if (rc != 0) {
    worker->job_.reset();
    return rc;
  }
  worker->started_ = true;
  out = std::move(worker);
  return 0;
}

JobPtr Worker::take_finished_job() {
  std::lock_guard lock(mutex_);
  return std::move(job_);
}

void wake_worker(Worker& worker, JobPtr job) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(worker.mutex_);
  worker.handed_at_ = now;
  worker.job_ = std::move(job);
  worker.waiting_ = false;
  worker.wake_.notify_one();
}

Worker::~Worker() {
  if (!started_) return;
  {
    std::lock_guard lock(mutex_);
    job_.reset();
    waiting_ = false;
    // A worker still inside its job sets waiting_ again when it finishes; this keeps it from
    // sleeping for ever then.
    released_ = true;
    wake_.notify_one();
  }
  ::pthread_join(thread_, nullptr);
}

int fetch_completions(int notify_read_end, std::int32_t* ids, int max) {
  ssize_t n;
  do {
    n = ::read(notify_read_end, ids, static_cast<std::size_t>(max) * sizeof *ids);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  // A write of one id is atomic on a pipe, so a read never ends inside one.
  return static_cast<int>(static_cast<std::size_t>(n) / sizeof *ids);
}

std::uint64_t completions_written() {
  return pool.completions.load(std::memory_order_acquire);
}

bool spinning_pays() {
  static const bool pays = [] {
    cpu_set_t set;
    return ::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
  }();
  return pays;
}

namespace test {
void set_thread_creator(ThreadCreator creator) {
  thread_creator = creator;
}

void set_next_job_id(std::int32_t id) {
  pool.next_job_id = id;
}

std::uint64_t worker_spins() {
  return pool.worker_spins.load(std::memory_order_relaxed);
}
}  // namespace test

}  // namespace async::internal::event_loop
