#include "internal/pino/console_writer.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace tavik::internal::pino {

namespace {

// Writes the whole text; stops at the first write the system refuses. Standard output may
// have been left non-blocking by whoever shares it: a full pipe or terminal then answers
// EAGAIN, and this thread waits for room as a blocking write would.
void write_whole(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd room{STDOUT_FILENO, POLLOUT, 0};
      ::poll(&room, 1, -1);
      continue;
    }
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

class ConsoleWriter {
 public:
  ConsoleWriter() {
    // The thread takes every signal blocked: signals are for the loop thread to take, and a
    // write to a closed pipe must fail with EPIPE rather than end the process.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    thread_ = std::thread([this]() { run(); });
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  ~ConsoleWriter() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    queued_.notify_one();
    thread_.join();
  }

  void put(std::string line) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(std::move(line));
      ++handed_over_;
    }
    queued_.notify_one();
  }

  void flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t target = handed_over_;
    written_cv_.wait(lock, [&]() { return written_ >= target; });
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      queued_.wait(lock, [&]() { return stopping_ || !lines_.empty(); });
      if (lines_.empty()) return;  // stopping, and everything written
      // Whatever came meanwhile goes out in one write.
      std::deque<std::string> batch;
      batch.swap(lines_);
      lock.unlock();
      std::string text;
      for (const std::string& line : batch) text += line;
      write_whole(text);
      lock.lock();
      written_ += batch.size();
      written_cv_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable written_cv_;
  std::deque<std::string> lines_;
  std::uint64_t handed_over_ = 0;
  std::uint64_t written_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

ConsoleWriter& writer() {
  // Made at the first line and ended at the process's normal end, after writing what is left.
  static ConsoleWriter instance;
  return instance;
}

}  // namespace

void write_console_line(std::string line) {
  writer().put(std::move(line));
}

void flush_console() {
  writer().flush();
}

}  // namespace tavik::internal::pino
