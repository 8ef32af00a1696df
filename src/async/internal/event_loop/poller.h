// The poller: the only part of the runtime that knows the kernel's event interface.
//
// It watches descriptors for readiness, edge-triggered (readiness is reported when it changes,
// not while it lasts), and child processes for their exit, and collects up to `kMaxEvents`
// events per wait. The event loop is written against these operations alone.
//
// Conventions (each call that can fail returns a negative value with errno set):
// - `add_interest` registers one more direction for a descriptor; `previous_bits` are the
//   directions already registered and `bits` the new ones (1 read, 2 write). It returns 0, or
//   `kAlwaysReady` for a descriptor whose readiness the kernel does not track because it never
//   blocks (/dev/null, /dev/zero and the like): nothing is registered for it.
// - `remove_interest` deletes a descriptor's registration.
// - `add_pid` watches a child's exit: it returns the pid, or `kAlreadyExited` when the process
//   no longer exists; an exited child that was not yet reaped is reported by the next wait.
// - `remove_pid` ends a child watch.
// - `wait` blocks for at most `timeout_ms` (negative: no limit) and returns the number of events,
//   which `event_ident` and `event_kind` read back until the next wait. A wait interrupted by a
//   signal handler goes on for the rest of its time-out, so it never fails with EINTR.
//
// Event kinds are flag sets: `kReadable` (1) wakes a descriptor's reader, `kWritable` (2) its
// writer, an error condition gives both (3), and `kChildExit` (4) reports a pid.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace async::internal::event_loop {

class Poller {
 public:
  // One wait collects at most this many events; the rest wait for the next one.
  static constexpr int kMaxEvents = 1024;
  static constexpr int kReadable = 1;
  static constexpr int kWritable = 2;
  static constexpr int kChildExit = 4;
  static constexpr int kAlwaysReady = 1;
  static constexpr int kAlreadyExited = -2;

  Poller() = default;
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;
  ~Poller();

  // Creates the kernel queue: 0, or -1 with errno.
  int create();
  // Closes the kernel queue and every child watch; results ignored.
  void destroy();

  int add_interest(int fd, int previous_bits, int bits, bool dispatch = false);
  int remove_interest(int fd, int bits);
  int add_pid(int pid);
  int remove_pid(int pid);
  int wait(int timeout_ms);

  // The descriptor, or the pid for a child exit, of event i of the last wait.
  int event_ident(int i) const;
  int event_kind(int i) const;

 private:
  int queue_ = -1;
  // Child watches are descriptors of their own here: pid -> its descriptor.
  std::unordered_map<int, int> pid_fds_;
  struct Event {
    int ident;
    int kind;
  };
  Event events_[kMaxEvents];
};

// Milliseconds since the Unix epoch: the wall clock, for time stamps that people read.
std::int64_t get_ms_since_epoch();

// Milliseconds on a clock that never steps (its zero is arbitrary): for deadlines and measured
// durations, which a change of the wall clock must neither stretch nor cut short.
std::int64_t get_monotonic_ms();

}  // namespace async::internal::event_loop
