// In-memory stand-ins for byte streams, driven by the scheduler, for the tests of this package.
#pragma once

#include <algorithm>
#include <cstring>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "async/internal/coroutine/coroutine.h"
#include "async/io/reader.h"
#include "async/io/writer.h"

namespace async::io::test {

// Runs `body` (returning Async<void>) as a coroutine until the queue is empty; rethrows.
template <class F>
void run(F body) {
  auto c = internal::coroutine::spawn(std::move(body));
  internal::coroutine::reschedule();
  c->unwrap();
}

// Serves scripted chunks, at most one per `_direct_read` (a chunk longer than asked for is
// served over several calls), yielding once per call like a real source. After the chunks it
// raises `fail_with` when set, else reports the end.
class ScriptReader : public Reader {
 public:
  struct Call {
    const char* into;
    std::size_t max;
    // The capacity of the reader's own buffer at the time of the call.
    std::size_t capacity;
  };

  explicit ScriptReader(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {}

  ReaderBuffer& _get_internal_buffer() override { return buffer_; }

  Async<std::size_t> _direct_read(std::span<char> into) override {
    calls.push_back({into.data(), into.size(), buffer_.capacity()});
    co_await internal::coroutine::pause();
    while (next_ < chunks_.size() && chunks_[next_].size() == offset_) {
      ++next_;
      offset_ = 0;
    }
    if (next_ == chunks_.size()) {
      if (fail_with) std::rethrow_exception(fail_with);
      co_return 0;
    }
    const std::string& chunk = chunks_[next_];
    std::size_t k = std::min(chunk.size() - offset_, into.size());
    std::memcpy(into.data(), chunk.data() + offset_, k);
    offset_ += k;
    co_return k;
  }

  std::vector<Call> calls;
  std::exception_ptr fail_with;

 private:
  ReaderBuffer buffer_;
  std::vector<std::string> chunks_;
  std::size_t next_ = 0;
  std::size_t offset_ = 0;
};

// Collects what is written, taking at most `limit` bytes per `write_once` and recording every
// call.
class CollectWriter : public Writer {
 public:
  struct Call {
    const char* data;
    std::size_t length;
  };

  explicit CollectWriter(std::size_t limit = SIZE_MAX) : limit_(limit) {}

  Async<std::size_t> write_once(std::string_view bytes) override {
    calls.push_back({bytes.data(), bytes.size()});
    co_await internal::coroutine::pause();
    if (fail_with) std::rethrow_exception(fail_with);
    std::size_t k = std::min(bytes.size(), limit_);
    written.append(bytes.substr(0, k));
    co_return k;
  }

  std::string written;
  std::vector<Call> calls;
  std::exception_ptr fail_with;

 private:
  std::size_t limit_;
};

}  // namespace async::io::test
