#include "async/internal/event_loop/perform_job.h"

#include "async/internal/coroutine/coroutine.h"
#include "async/internal/event_loop/event_loop.h"
#include "async/os_error/os_error.h"

namespace async::internal::event_loop {

namespace {

// Parks the coroutine in the job-waiters table until the job's completion wakes it.
class JobWait {
 public:
  JobWait(EventLoop& loop, std::int32_t id) : loop_(loop), id_(id) {}
  bool await_ready() {
    loop_.job_waiters.insert(id_, &coroutine::current_coroutine());
    return park_.await_ready();
  }
  void await_suspend(std::coroutine_handle<> frame) noexcept { park_.await_suspend(frame); }
  void await_resume() {
    loop_.job_waiters.erase(id_);
    park_.await_resume();
  }

 private:
  EventLoop& loop_;
  std::int32_t id_;
  coroutine::Suspend park_;
};

}  // namespace

coroutine::Async<int> perform_job_in_worker(JobPtr job, std::string context, bool cancellable) {
  EventLoop& loop = current_loop();
  Coroutine& self = coroutine::current_coroutine();
  loop.dispatch(job, context);
  if (cancellable) {
    co_await JobWait(loop, job->id());
  } else if (self.shielded()) {
    co_await JobWait(loop, job->id());
  } else {
    // A shielded park cannot raise, so the shield needs no unwinding guard.
    self.set_shielded(true);
    co_await JobWait(loop, job->id());
    self.set_shielded(false);
    if (self.cancelled()) coroutine::raise_cancelled();
  }
  if (job->err() > 0) throw os_error::OSError(job->err(), context);
  co_return job->ret();
}

}  // namespace async::internal::event_loop
