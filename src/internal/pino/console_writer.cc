#include "internal/pino/console_writer.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

// How long the writer waits for more lines after a write before it goes to sleep.
constexpr std::chrono::microseconds kBatchPause{500};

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
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(std::move(line));
      ++handed_over_;
      wake = idle_;
    }
    // A writer that is not asleep takes the line with the next batch: no wake-up is owed.
    if (wake) queued_.notify_one();
  }

  void flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t target = handed_over_;
    ++flushing_;
    if (idle_) queued_.notify_one();
    written_cv_.wait(lock, [&]() { return written_ >= target; });
    --flushing_;
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      idle_ = true;
      queued_.wait(lock, [&]() { return stopping_ || !lines_.empty(); });
      idle_ = false;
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
      if (lines_.empty() && !stopping_ && !flushing_) {
        // Lines come in runs (a few a request, thousands of requests a second): a short pause
        // lets those of the run meanwhile go out in one write, and the threads that print
        // them owe this one no wake-up for each. A line waits that much longer at most.
        lock.unlock();
        std::this_thread::sleep_for(kBatchPause);
        lock.lock();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable written_cv_;
  std::deque<std::string> lines_;
  std::uint64_t handed_over_ = 0;
  std::uint64_t written_ = 0;
  bool stopping_ = false;
  // The writer waits for lines, and a line handed over must wake it.
  bool idle_ = false;
  // Callers of `flush` waiting: the writer does not pause for more meanwhile.
  int flushing_ = 0;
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
