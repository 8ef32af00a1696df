// `perform_job_in_worker`: runs a job on the worker pool and waits for it.
//
//   auto job = std::make_shared<MyJob>(...);          // a kind deriving from `Job`
//   int ret = co_await perform_job_in_worker(job, "@fs.open()");
//   ... read the job's result slots, marking what you took ...
//
// Returns the job's ret; raises `OSError` with the job's err and the context when err is
// positive. By default the wait is shielded: a cancellation that arrives meanwhile does not cut
// it short, the coroutine resumes when the job has finished and then raises `Cancelled` (the
// job's result is dropped, and released by the job's destructor). With `cancellable` the wait
// raises `Cancelled` at once while the job runs on, and its completion finds no waiter.
// Raises `OSError` with the context at once when no worker thread can be created for the job.
#pragma once

#include <string>

#include "async/internal/coroutine/async.h"
#include "async/internal/event_loop/job.h"

namespace async::internal::event_loop {

coroutine::Async<int> perform_job_in_worker(JobPtr job, std::string context,
                                            bool cancellable = false);

}  // namespace async::internal::event_loop
