// `Job`: one blocking system call handed to a worker thread.
//
// A job is made on the loop thread (which gives it the next id), run once by one worker
// (`work`, which sets `ret` and `err`), and read by its waiter only after its id came back
// through the loop's notification pipe, which orders every access. A job kind derives from
// `Job`, holds its inputs and result slots, and releases in its destructor whatever the call
// produced that no waiter took (a descriptor, an address list, a started process), so that a
// waiter cancelled meanwhile leaks nothing. Other packages add their own kinds the same way.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>

namespace async::internal::event_loop {

class Job {
 public:
  Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  virtual ~Job() = default;

  std::int32_t id() const { return id_; }
  // The call's result (count, descriptor, pid, return code).
  std::int32_t ret() const { return ret_; }
  // errno of a failed call, else 0.
  std::int32_t err() const { return err_; }

  // Worker thread: clears ret and err, then runs `work`.
  void run() {
    ret_ = 0;
    err_ = 0;
    work();
  }

 protected:
  // Runs the call on a worker thread; sets ret_ and err_.
  virtual void work() = 0;

  // Sets ret and err from a call that returns -1 with errno on failure; call it right after the
  // call, before anything else can change errno.
  void record(long result) {
    ret_ = static_cast<std::int32_t>(result);
    if (result < 0) err_ = errno;
  }

  std::int32_t ret_ = 0;
  std::int32_t err_ = 0;

 private:
  std::int32_t id_;
};

using JobPtr = std::shared_ptr<Job>;

}  // namespace async::internal::event_loop
