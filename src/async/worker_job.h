// Blocking work on the runtime's worker pool: a `Job` subclass does its system calls in
// `work()` on a worker thread, and `perform_job_in_worker` waits for it without blocking the
// loop. For a package whose operation is several calls that belong in one job (replacing a
// file whole, say); the runtime's own file, directory and process calls need none of this.
#pragma once

#include "async/internal/event_loop/job.h"
#include "async/internal/event_loop/perform_job.h"

namespace async {
using internal::event_loop::Job;
using internal::event_loop::JobPtr;
using internal::event_loop::perform_job_in_worker;
}  // namespace async
