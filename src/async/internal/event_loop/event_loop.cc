/*
 * Keeps one loop current for the process and turns kernel events and finished jobs into coroutine
 * wake-ups. `run_loop` builds the notification pipe, thread pool and poller, then `run_forever`
 * alternates polls with ready coroutines until no work is left. A job goes from `dispatch` to a
 * worker, and its id comes back through the pipe to `drain_completions` and `complete`, which
 * reuses the worker and wakes the waiter. The tables of jobs and waiters have no lock, so they
 * must be touched on the loop's thread only.
 */
#include "async/internal/event_loop/event_loop.h"

#include <unistd.h>
#include <cerrno>
#include <climits>

#include "async/internal/event_loop/io_handle.h"
#include "async/internal/event_loop/signals.h"
#include "async/internal/fd_util/fd_util.h"
#include "async/os_error/os_error.h"

namespace async::internal::event_loop {

namespace {

EventLoop* curr_loop = nullptr;
LoopLeftovers leftovers;

}  // namespace

EventLoop& current_loop() {
  if (!curr_loop) coroutine::fatal();
  return *curr_loop;
}

bool has_current_loop() {
  return curr_loop != nullptr;
}

const LoopLeftovers& last_loop_leftovers() {
  return leftovers;
}

EventLoop::~EventLoop() = default;

void EventLoop::run_forever() {
  coroutine::CoroutinePtr loop = coroutine::spawn([this]() { return loop_body(); });
  coroutine::reschedule();
  // Counted before `cleanup`, which empties the descriptor and child tables.
  leftovers = LoopLeftovers{descriptors.size(), timers.size(),       child_waiters.size(),
                            job_waiters.size(), running_jobs.size(), pending_jobs.size()};
  cleanup();
  loop->unwrap();
}

Async<void> EventLoop::loop_body() {
  for (;;) {
    // Pending jobs need no test of their own: a job is queued only while others run, and
    // `complete` moves the next one into `running_jobs` before it returns.
    if (coroutine::no_more_work() && running_jobs.empty()) co_return;
    std::uint64_t since_poll = coroutine::resume_count() - resumes_at_poll_;
    if (coroutine::has_immediately_ready_task() && since_poll < kResumesPerPoll) {
      // With 20 resumptions since the last poll, this pauses for the remaining 44, then looks at
      // the state afresh.
      co_await coroutine::pause_for(kResumesPerPoll - since_poll);
      continue;
    }
    poll();
    resumes_at_poll_ = coroutine::resume_count();
    co_await coroutine::pause();
  }
}

void EventLoop::poll() {
  // Stays -1, a wait without limit, when nothing is ready and no timer is set. With a timer at
  // 1250 and the clock at 1000 it becomes 250.
  int timeout = -1;
  if (coroutine::has_immediately_ready_task()) {
    timeout = 0;
  } else if (!timers.empty()) {
    std::int64_t now = get_monotonic_ms();
    std::int64_t deadline = timers.begin()->deadline;
    // Compared first, so that no difference of two extreme values is ever taken.
    timeout = deadline <= now             ? 0
              : deadline - now >= INT_MAX ? INT_MAX
                                          : static_cast<int>(deadline - now);
  }
  // About to sleep right after handing out a job: the job may well be done before a sleeping
  // loop could be woken, so look for its completion a little first. Once per job, so that a
  // long job costs one spin.
  if (timeout != 0 && job_dispatched_) {
    job_dispatched_ = false;
    // More completions written than read means a finished job is still to be collected, so the
    // wait below need not block.
    std::uint64_t read = completions_read_;
    if (spin_until([read] { return completions_written() > read; })) timeout = 0;
  }
  // Cleared because a negative count is an error only if errno was set; otherwise it is taken as
  // no events, and expired timers are still served.
  errno = 0;
  int count = poller.wait(timeout);
  if (count < 0) {
    if (errno != 0) throw os_error::OSError(errno, "runtime internal: poll_wait");
    count = 0;
  }
  if (!timers.empty()) {
    // The clock is read again because the wait took time. Timers are sorted by deadline, so the
    // first one still in the future ends the scan.
    std::int64_t now = get_monotonic_ms();
    for (const Timer& t : timers) {
      if (t.deadline > now) break;
      t.coroutine->wake();
    }
  }
  for (int i = 0; i < count; ++i) {
    int kind = poller.event_kind(i);
    int ident = poller.event_ident(i);
    // Tested first because the ident is then a pid, which may equal the number of an open
    // descriptor.
    if (kind & Poller::kChildExit) {
      if (Coroutine** waiter = child_waiters.find(ident)) (*waiter)->wake();
    } else if (ident == notify_read_end) {
      drain_completions();
    } else if (ident == caught_signals_read_end()) {
      deliver_caught_signals();
    } else if (IOHandlePtr* handle = descriptors.find(ident)) {
      IOHandle& h = **handle;
      if ((kind & Poller::kReadable) && h.reader_) h.reader_->wake();
      if ((kind & Poller::kWritable) && h.writer_) h.writer_->wake();
    }
  }
}

void EventLoop::drain_completions() {
  // Several ids a read: with many jobs in flight they come back in bunches.
  std::int32_t ids[64];
  for (;;) {
    errno = 0;
    int count = fetch_completions(notify_read_end, ids, 64);
    if (count < 0) throw os_error::OSError(errno, "runtime internal: failed to get completed job");
    for (int i = 0; i < count; ++i) {
      ++completions_read_;
      complete(ids[i]);
    }
    // A full batch may have left more behind: 70 waiting ids take one read of 64 and one of 6.
    if (count < 64) return;
  }
}

void EventLoop::dispatch(const JobPtr& job, const std::string& context) {
  job_dispatched_ = true;
  if (!idle_workers.empty()) {
    WorkerPtr worker = std::move(idle_workers.back());
    idle_workers.pop_back();
    wake_worker(*worker, job);
    running_jobs.emplace(job->id(), std::move(worker));
  } else if (running_jobs.size() <= kMaximumWorkers) {
    WorkerPtr worker;
    int rc = spawn_worker(job, worker);
    // Raised before the job enters `running_jobs`, so a failed start leaves no entry that would
    // keep the loop alive.
    if (rc != 0) throw os_error::OSError(rc, context);
    ++workers_created;
    running_jobs.emplace(job->id(), std::move(worker));
  } else {
    pending_jobs.push_back(job);
  }
}

void EventLoop::complete(std::int32_t id) {
  auto it = running_jobs.find(id);
  // Each id must match a job still recorded as running; an unknown or repeated one aborts.
  if (it == running_jobs.end()) coroutine::fatal();
  WorkerPtr worker = std::move(it->second);
  running_jobs.erase(it);
  // Dropped at the end of this step: a result whose waiter already left is released here.
  JobPtr finished = worker->take_finished_job();
  // The freed worker takes the oldest pending job directly and becomes idle only when none is
  // queued.
  if (!pending_jobs.empty()) {
    JobPtr next = std::move(pending_jobs.front());
    pending_jobs.pop_front();
    wake_worker(*worker, next);
    running_jobs.emplace(next->id(), std::move(worker));
  } else {
    idle_workers.push_back(std::move(worker));
  }
  if (Coroutine** waiter = job_waiters.find(id)) (*waiter)->wake();
}

void EventLoop::cleanup() {
  std::exception_ptr failure;
  descriptors.for_each([&](int fd, IOHandlePtr& handle) {
    // The walk cannot be stopped from here, so after a failure the remaining entries are passed
    // over and the error is raised below.
    if (failure) return;
    if (handle->reader_) handle->reader_->cancel();
    if (handle->writer_) handle->writer_->cancel();
    // Interest is removed while the descriptor is still open, since its number means nothing to
    // the kernel once closed.
    if (handle->registered_ != 0 && !handle->always_ready_) {
      errno = 0;
      if (poller.remove_interest(fd, handle->registered_) < 0 && errno != 0) {
        failure = std::make_exception_ptr(os_error::OSError(errno, "poll_remove"));
        return;
      }
    }
    try {
      fd_util::close(fd, "runtime internal: close leaking fd");
    } catch (...) {
      failure = std::current_exception();
      return;
    }
    // Others may share this handle beyond the table, so it must not keep a number the system can
    // hand out again.
    handle->fd_ = -1;
  });
  if (failure) std::rethrow_exception(failure);
  descriptors.clear();
  job_waiters.for_each([](std::int32_t, Coroutine* c) { c->cancel(); });
  cancel_signal_waiters();
  child_waiters.for_each([&](int pid, Coroutine* c) {
    c->cancel();
    poller.remove_pid(pid);
  });
  child_waiters.clear();
}

namespace detail {

void run_loop(const std::function<coroutine::CoroutinePtr()>& spawn_main) {
  if (curr_loop) coroutine::fatal();
  fd_util::PipeEnds pipe = fd_util::pipe("initialze runtime");
  try {
    // A read must not stall the loop when the pipe is empty, while a write to a full pipe waits
    // instead of losing an id.
    fd_util::set_nonblocking(pipe.read_end, "initialize runtime");
    fd_util::set_blocking(pipe.write_end, "initialize runtime");
  } catch (...) {
    fd_util::close(pipe.read_end, "initialize runtime");
    fd_util::close(pipe.write_end, "initialize runtime");
    throw;
  }
  init_thread_pool(pipe.write_end);
  auto loop = std::make_unique<EventLoop>();
  loop->poller.create();  // a failure shows as the failed registration below
  loop->notify_read_end = pipe.read_end;
  loop->notify_write_end = pipe.write_end;
  errno = 0;
  if (loop->poller.add_interest(pipe.read_end, 0, Poller::kReadable) < 0 && errno != 0) {
    int errnum = errno;
    loop->poller.destroy();
    destroy_thread_pool();
    ::close(pipe.read_end);
    ::close(pipe.write_end);
    throw os_error::OSError(errnum, "poll_register");
  }
  // Set before main is spawned, so that `current_loop` works for everything main starts.
  curr_loop = loop.get();
  coroutine::CoroutinePtr main = spawn_main();
  std::exception_ptr loop_error;
  try {
    loop->run_forever();
  } catch (...) {
    // Held back so that the teardown below also runs after a failed loop.
    loop_error = std::current_exception();
  }
  curr_loop = nullptr;
  // Releasing the worker records joins their threads.
  loop->pending_jobs.clear();
  loop->idle_workers.clear();
  loop->running_jobs.clear();
  // The pipe is closed only after the workers are released, so no thread can still write to its
  // descriptor number.
  loop->poller.remove_interest(pipe.read_end, Poller::kReadable);
  loop->poller.destroy();
  destroy_thread_pool();
  ::close(pipe.read_end);
  ::close(pipe.write_end);
  loop.reset();
  // After a failed loop, coroutines it cancelled are queued but never run again.
  coroutine::discard_unfinished();
  if (loop_error) std::rethrow_exception(loop_error);
  main->unwrap();
}

}  // namespace detail

}  // namespace async::internal::event_loop
