/*
 * Moves bytes between a stream and a fixed ring, with a pump coroutine on one side and
 * non-blocking calls on the other. When the ring is full or empty the pump parks as PumpWaiting,
 * and the next successful call on the other side wakes it. After moving bytes the pump wakes the
 * coroutines parked in `wait`, which then retry. Both sides share the positions, the length and
 * the state without locks, relying on control changing hands only at an await.
 */
#include "async/tls/endpoint.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

namespace async::tls {

namespace co = internal::coroutine;

// The pump's callable holds the endpoint and the endpoint holds the pump, so the two keep each
// other alive until the pump is released.
EndpointPtr Endpoint::new_read(std::shared_ptr<io::Reader> reader) {
  auto e = std::make_shared<Endpoint>();
  e->pump_ = co::spawn([e, reader]() -> Async<void> { return read_pump(e, reader); });
  return e;
}

EndpointPtr Endpoint::new_write(std::shared_ptr<io::Writer> writer) {
  auto e = std::make_shared<Endpoint>();
  e->pump_ = co::spawn([e, writer]() -> Async<void> { return write_pump(e, writer); });
  return e;
}

void Endpoint::advance_read(std::size_t n) {
  read_pos_ = (read_pos_ + n) % kRingSize;
  len_ -= n;
}

void Endpoint::advance_write(std::size_t n) {
  write_pos_ = (write_pos_ + n) % kRingSize;
  len_ += n;
}

// A waiter stays listed until it resumes and removes itself, so one that is already ready can be
// met again and is skipped.
void Endpoint::wake_waiters() {
  for (co::Coroutine* c : waiters_) {
    if (!c->ready()) c->wake();
  }
}

void Endpoint::wake_pump() {
  if (state_ == State::PumpWaiting) {
    state_ = State::Idle;
    pump_->wake();
  }
}

void Endpoint::fail(std::exception_ptr error) {
  state_ = State::PumpFailed;
  error_ = std::move(error);
  wake_waiters();
}

// Copies only up to the ring's edge. With read_pos_ 1400 and len_ 300, one call yields at most 100
// bytes and the next starts at 0 with the other 200.
int Endpoint::try_read(char* out, int length) {
  if (state_ == State::PumpFailed) return -1;
  std::size_t n = std::min(read_size(), static_cast<std::size_t>(std::max(length, 0)));
  if (n == 0) return -1;
  std::memcpy(out, bytes_.data() + read_pos_, n);
  advance_read(n);
  wake_pump();
  return static_cast<int>(n);
}

int Endpoint::try_write(const char* in, int length) {
  if (state_ == State::PumpFailed || state_ == State::Closed) return -1;
  std::size_t n = std::min(write_size(), static_cast<std::size_t>(std::max(length, 0)));
  if (n == 0) return -1;
  std::memcpy(bytes_.data() + write_pos_, in, n);
  advance_write(n);
  wake_pump();
  return static_cast<int>(n);
}

Async<void> Endpoint::read_pump(EndpointPtr self, std::shared_ptr<io::Reader> reader) {
  try {
    co_await co::pause();
    while (true) {
      while (self->write_size() == 0) {
        self->state_ = State::PumpWaiting;
        co_await co::suspend();
      }
      // The span stays valid across the await: only this pump moves write_pos_, and a concurrent
      // `try_read` can only enlarge the free space.
      std::span<char> into(self->bytes_.data() + self->write_pos_, self->write_size());
      std::size_t n = co_await reader->read(into);
      self->advance_write(n);
      self->wake_waiters();
      if (n == 0) {
        self->state_ = State::Closed;
        co_return;
      }
    }
  } catch (...) {
    self->fail(std::current_exception());
  }
}

Async<void> Endpoint::write_pump(EndpointPtr self, std::shared_ptr<io::Writer> writer) {
  try {
    co_await co::pause();
    while (true) {
      while (self->read_size() == 0) {
        self->state_ = State::PumpWaiting;
        bool interrupted = false;
        try {
          co_await co::suspend();
        } catch (...) {
          interrupted = true;
        }
        // Leaves PumpWaiting however the suspension ended, so `wake_pump` does not wake a pump
        // that is already running.
        self->state_ = State::Idle;
        if (interrupted) throw co::Cancelled();
      }
      std::string_view out(self->bytes_.data() + self->read_pos_, self->read_size());
      std::size_t w = co_await writer->write_once(out);
      // The stream may take fewer bytes than offered; the rest stays in the ring for the next
      // round.
      self->advance_read(w);
      self->wake_waiters();
    }
  } catch (...) {
    self->fail(std::current_exception());
  }
}

Async<void> Endpoint::wait(EndpointPtr self) {
  if (self->state_ == State::Closed) co_return;
  if (self->state_ == State::PumpFailed) std::rethrow_exception(self->error_);
  co::Coroutine* me = &co::current_coroutine();
  self->waiters_.push_back(me);
  std::exception_ptr cancelled;
  try {
    co_await co::suspend();
  } catch (...) {
    cancelled = std::current_exception();
  }
  // The list holds raw pointers, so the waiter must leave it on cancellation too, before its
  // coroutine can end.
  std::erase(self->waiters_, me);
  if (cancelled) std::rethrow_exception(cancelled);
  if (self->state_ == State::PumpFailed) std::rethrow_exception(self->error_);
}

void Endpoint::close() {
  if (!pump_) co::fatal();
  // An earlier failure is kept so that `wait` can still raise it.
  if (state_ != State::PumpFailed) state_ = State::Closed;
  if (!pump_->finished()) pump_->cancel();
  pump_.reset();
  wake_waiters();
}

}  // namespace async::tls
