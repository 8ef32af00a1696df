#include "testing/fifo/fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tavik_testing {

namespace {

// Between two rounds of opening, once the release has begun.
constexpr int kReleaseRoundMs = 50;

}  // namespace

Fifos::Fifos(std::vector<std::string> paths) : paths_(std::move(paths)) {
  for (const std::string& path : paths_) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    if (::mkfifo(path.c_str(), 0644) != 0) {
      std::perror(("mkfifo " + path).c_str());
      std::abort();
    }
  }
  watchdog_ = std::thread([this]() { watch(); });
  // The watchdog holds the mutex until its wait lets go of it.
  std::unique_lock<std::mutex> lock(mutex_);
  started_.wait(lock, [this] { return watching_; });
}

Fifos::~Fifos() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  ended_.notify_all();
  watchdog_.join();
}

void Fifos::watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  watching_ = true;
  started_.notify_one();
  if (ended_.wait_for(lock, std::chrono::milliseconds(kReleaseAfterMs), [this] { return done_; }))
    return;
  do {
    // Open from both ends at once: whoever waits for a reader or a writer has one.
    for (const std::string& path : paths_) {
      const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  } while (
      !ended_.wait_for(lock, std::chrono::milliseconds(kReleaseRoundMs), [this] { return done_; }));
}

}  // namespace tavik_testing
