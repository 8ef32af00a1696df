#include "async/internal/event_loop/io_handle.h"

#include <cerrno>
#include <string>

#include "async/internal/fd_util/fd_util.h"
#include "async/os_error/os_error.h"

namespace async::internal::event_loop {

IOHandlePtr IOHandle::from_fd(int fd, FileKind kind) {
  EventLoop& loop = current_loop();
  auto handle = std::make_shared<IOHandle>(fd, kind);
  if (!loop.descriptors.insert(fd, handle)) coroutine::fatal();
  return handle;
}

void IOHandle::prepare(int bit) {
  EventLoop& loop = current_loop();
  if (fd_ == -1) coroutine::fatal("file descriptor already closed");
  if (registered_ & bit) return;
  if (!always_ready_) {
    errno = 0;
    int rc = loop.poller.add_interest(fd_, registered_, bit);
    if (rc < 0) {
      if (errno != 0) throw os_error::OSError(errno, "poll_register");
    } else if (rc == Poller::kAlwaysReady) {
      always_ready_ = true;
    }
  }
  registered_ |= bit;
}

void IOHandle::prepare_read() {
  prepare(1);
}

void IOHandle::prepare_write() {
  prepare(2);
}

bool IOHandle::ReadinessAwaiter::await_ready() {
  if (!(handle_.registered_ & bit_)) coroutine::fatal();
  if (handle_.fd_ == -1) coroutine::fatal("file descriptor already closed");
  if (slot()) coroutine::fatal();
  slot() = &coroutine::current_coroutine();
  return park_.await_ready();
}

void IOHandle::ReadinessAwaiter::await_suspend(std::coroutine_handle<> frame) noexcept {
  park_.await_suspend(frame);
  // Nothing will report a descriptor that never blocks: it is ready at the next turn.
  if (handle_.always_ready_) park_.coroutine().wake();
}

void IOHandle::ReadinessAwaiter::await_resume() {
  slot() = nullptr;
  park_.await_resume();
}

int IOHandle::detach_from_event_loop() {
  EventLoop& loop = current_loop();
  if (fd_ == -1) coroutine::fatal("closing already closed fd");
  int fd = fd_;
  // Keeps this handle alive while its table entry goes.
  IOHandlePtr keep;
  if (IOHandlePtr* entry = loop.descriptors.find(fd); entry && entry->get() == this) {
    keep = *entry;
    loop.descriptors.erase(fd);
  }
  if (registered_ != 0 && !always_ready_) {
    errno = 0;
    if (loop.poller.remove_interest(fd, registered_) < 0 && errno != 0) {
      os_error::OSError e(errno, "poll_remove");
      coroutine::fatal("detach " + std::to_string(fd) + " from loop: " + e.to_string());
    }
  }
  fd_ = -1;
  // No event will ever come for a detached descriptor: its waiters resume now and find it gone.
  if (reader_) reader_->wake();
  if (writer_) writer_->wake();
  return fd;
}

void IOHandle::close() {
  int fd = detach_from_event_loop();
  try {
    fd_util::close(fd, "");
  } catch (const os_error::OSError&) {
    // Nothing a caller could do: the descriptor is gone either way.
  }
}

}  // namespace async::internal::event_loop
