// `Endpoint`: one direction of a TLS connection, a 1500-byte ring between the library's BIO
// and a pump coroutine.
//
// The read endpoint's pump fills the ring from the stream under the connection and the BIO
// read callback takes from it; the write endpoint's BIO write callback stores into the ring and
// its pump drains it into the stream. The callbacks never wait: with nothing to give or no room
// they return -1 and the TLS operation waits on the endpoint (`wait`) until its pump has moved
// bytes, then repeats the library call. The pumps run outside any task group; a failure of the
// stream is kept in the endpoint (`PumpFailed`) and raised by the next `wait`. The read side
// still hands out what its ring holds after the peer's data ended, so a last record that
// arrived just before the end is never dropped.
//
// `close` stops the pump (cancelling it) and wakes the waiters; a second close aborts.
#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <memory>
#include <vector>

#include "async/internal/coroutine/coroutine.h"
#include "async/io/reader.h"
#include "async/io/writer.h"

namespace async::tls {

class Endpoint;
using EndpointPtr = std::shared_ptr<Endpoint>;

class Endpoint {
 public:
  // About one Ethernet frame per direction: bounds what a connection holds besides the library.
  static constexpr std::size_t kRingSize = 1500;

  enum class State { Idle, PumpWaiting, PumpFailed, Closed };

  // A fresh endpoint with its pump started (the pump first yields once).
  static EndpointPtr new_read(std::shared_ptr<io::Reader> reader);
  static EndpointPtr new_write(std::shared_ptr<io::Writer> writer);

  // BIO read side of a read endpoint: up to `length` stored bytes, -1 when there are none.
  int try_read(char* out, int length);
  // BIO write side of a write endpoint: stores up to `length` bytes, -1 when there is no room.
  int try_write(const char* in, int length);
  // A -1 of the callbacks means "try again later" (not the end or a failure).
  bool may_retry() const { return state_ == State::Idle || state_ == State::PumpWaiting; }

  // Waits for the pump to move bytes; raises its error, or `Cancelled`.
  static Async<void> wait(EndpointPtr self);
  void close();

  State state() const { return state_; }
  std::size_t len() const { return len_; }

 private:
  std::size_t read_size() const { return std::min(len_, kRingSize - read_pos_); }
  std::size_t write_size() const { return kRingSize - std::max(write_pos_, len_); }
  void advance_read(std::size_t n);
  void advance_write(std::size_t n);
  void wake_waiters();
  void wake_pump();
  void fail(std::exception_ptr error);

  static Async<void> read_pump(EndpointPtr self, std::shared_ptr<io::Reader> reader);
  static Async<void> write_pump(EndpointPtr self, std::shared_ptr<io::Writer> writer);

  std::size_t read_pos_ = 0;
  std::size_t write_pos_ = 0;
  std::size_t len_ = 0;
  std::array<char, kRingSize> bytes_;
  State state_ = State::Idle;
  std::exception_ptr error_;
  internal::coroutine::CoroutinePtr pump_;
  std::vector<internal::coroutine::Coroutine*> waiters_;
};

}  // namespace async::tls
