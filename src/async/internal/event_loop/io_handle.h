// `IOHandle`: an open descriptor attached to the event loop, with its file kind.
//
// This is the readiness layer that reads, writes, connects and accepts build on. A direction is
// registered once, at first use (`prepare_read`, `prepare_write`), edge-triggered, and stays
// registered until the handle is detached. Because readiness is reported only when it changes,
// a wait (`co_await h->wait_read()`) is started only after the non-blocking call itself failed
// with EAGAIN or EINPROGRESS; the waiter resumes after the next readiness event (or an error or
// hang-up condition, which wakes both directions) and then retries its call once.
//
// A descriptor the kernel cannot watch because it never blocks (/dev/null and the like) is
// accepted and counts as always ready: a wait on it resumes at the coroutine's next turn.
//
// At most one reader and one writer wait on a handle at a time. Waiting on an unregistered
// direction, a second reader or writer, or any operation without a running loop aborts; using
// a detached handle prints "file descriptor already closed" (or "closing already closed fd")
// and aborts. A handle never detached is closed by the loop's cleanup.
#pragma once

#include <coroutine>
#include <memory>

#include "async/internal/coroutine/coroutine.h"
#include "async/internal/event_loop/event_loop.h"
#include "async/internal/fd_util/file_kind.h"

namespace async::internal::event_loop {

using fd_util::FileKind;

class IOHandle {
 public:
  // Attaches fd to the running loop; aborts when it is already attached.
  static IOHandlePtr from_fd(int fd, FileKind kind);

  IOHandle(int fd, FileKind kind) : fd_(fd), kind_(kind) {}
  IOHandle(const IOHandle&) = delete;
  IOHandle& operator=(const IOHandle&) = delete;

  // The descriptor; -1 once detached.
  int fd() const { return fd_; }
  FileKind kind() const { return kind_; }
  // Registered directions: 1 read, 2 write, 3 both.
  int registered() const { return registered_; }
  // The kernel refused to watch the descriptor because it never blocks (see above).
  bool always_ready() const { return always_ready_; }
  Coroutine* reader() const { return reader_; }
  Coroutine* writer() const { return writer_; }

  // Register a direction; raise `OSError` with context "poll_register" when the kernel refuses.
  void prepare_read();
  void prepare_write();

  class ReadinessAwaiter {
   public:
    ReadinessAwaiter(IOHandle& handle, int bit) : handle_(handle), bit_(bit) {}
    bool await_ready();
    void await_suspend(std::coroutine_handle<> frame) noexcept;
    void await_resume();

   private:
    Coroutine*& slot() { return bit_ == 1 ? handle_.reader_ : handle_.writer_; }
    IOHandle& handle_;
    int bit_;
    coroutine::Suspend park_;
  };

  // Suspend until the registered direction is ready; raise `Cancelled` when cancelled.
  ReadinessAwaiter wait_read() { return ReadinessAwaiter(*this, 1); }
  ReadinessAwaiter wait_write() { return ReadinessAwaiter(*this, 2); }

  // Unregisters and forgets the descriptor, returning it without closing it. A coroutine
  // waiting on the handle resumes normally and finds the descriptor -1.
  int detach_from_event_loop();
  // Detaches, then closes; never raises.
  void close();

 private:
  friend class EventLoop;
  void prepare(int bit);

  int fd_;
  FileKind kind_;
  int registered_ = 0;
  bool always_ready_ = false;
  Coroutine* reader_ = nullptr;
  Coroutine* writer_ = nullptr;
};

}  // namespace async::internal::event_loop
